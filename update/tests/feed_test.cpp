/*
 * Feeds signed tokens, good and spoiled, to the feed verification and compares the exact error.
 * The cases also fix the order of the checks: size, then form and key, then signature, then JSON,
 * then the feed's fields and the platform's entry. An input that breaks several rules must report
 * the earliest. Version parsing and ordering are tested on their own, and one test takes its
 * tokens from a separate signer in Python.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "update/feed.h"
#include "update/tests/token_maker.h"

namespace korvane::update {
namespace {

using testing::entry_json;
using testing::feed_json;
using testing::make_token;
using FK = FeedError::Kind;

// The platform chooses which entry of the feed is checked and returned; the default is the one the
// helpers' entries are made for.
FeedResult<VerifiedFeed> verify(std::string_view token, std::string_view platform = "linux-x86_64") {
  return verify_feed(token, builtin_keys(), 0, platform);
}

TEST(Feed, AWellFormedFeedVerifiesWithItsEntry) {
  auto f = verify(make_token(feed_json(7)));
  ASSERT_TRUE(f) << static_cast<int>(f.error().kind) << " " << f.error().text;
  EXPECT_EQ(f->kid, "uk-test");
  EXPECT_EQ(f->seq, 7u);
  EXPECT_EQ(f->support_until, (YearMonth{2032, 6}));
  ASSERT_TRUE(f->entry);
  EXPECT_EQ(f->entry->version.text, "1.0.0");
  EXPECT_EQ(f->entry->size, 1048576u);
  EXPECT_EQ(f->entry->sha256[0], 0x01);
  // No entry for another platform, and a broken entry of another platform does not matter.
  auto other = verify(make_token(feed_json(7, R"({"version":"x"})")), "macos-aarch64");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->entry);
}

TEST(Feed, TheFormOfTheTokenIsCheckedBeforeAnythingElse) {
  std::string good = make_token(feed_json());
  // The last dot separates the footer from the signed part. The prefix "v4.public." is 10
  // characters long, so the encoded message starts at index 10.
  auto dot = good.rfind('.');
  // `text` is the detail the error carries: the key's name for an unknown key, and empty for a
  // malformed token.
  struct Case { std::string token; FK kind; std::string text; };
  // Key names are compared with case, so UK-TEST is unknown. The last case carries 63 bytes, one
  // too few for even the 64-byte signature.
  std::vector<Case> cases = {
      {good.substr(0, dot), FK::malformed, ""},                          // no footer
      {good + ".e30", FK::malformed, ""},                                // two dots
      {"v4.local." + good.substr(10), FK::malformed, ""},
      {"V4.public." + good.substr(10), FK::malformed, ""},
      {"v4.public.", FK::malformed, ""},
      {good.substr(0, dot) + "=" + good.substr(dot), FK::malformed, ""},  // padding
      {good.substr(0, 12) + " " + good.substr(12), FK::malformed, ""},
      {make_token(feed_json(), "{}"), FK::malformed, ""},
      {make_token(feed_json(), R"({"kid":"uk-test","kid":"uk-test"})"), FK::malformed, ""},
      {make_token(feed_json(), R"({"kid":1})"), FK::malformed, ""},
      {make_token(feed_json(), R"({"kid":"uk-2027-c"})"), FK::unknown_key, "uk-2027-c"},
      {make_token(feed_json(), R"({"kid":"UK-TEST"})"), FK::unknown_key, "UK-TEST"},
      {"v4.public." + crypto::base64url_encode(as_bytes(std::string(63, 'x'))) + ".e30", FK::malformed, ""},
  };
  for (const auto& c : cases) {
    auto f = verify(c.token);
    ASSERT_FALSE(f) << c.token;
    EXPECT_EQ(f.error().kind, c.kind) << c.token;
    EXPECT_EQ(f.error().text, c.text) << c.token;
  }
  // The array form of the footer names the key too.
  EXPECT_TRUE(verify(make_token(feed_json(), R"(["uk-test"])")));
}

TEST(Feed, TheSizeCapComesFirst) {
  std::string big(kMaxTokenBytes + 1, 'A');
  EXPECT_EQ(verify(big).error().kind, FK::token_too_large);
  // Exactly the cap is still allowed, so the missing prefix is now what is wrong.
  big.resize(kMaxTokenBytes);
  EXPECT_EQ(verify(big).error().kind, FK::malformed);  // goes on to the form checks
}

TEST(Feed, ASignatureThatDoesNotHoldIsRefusedBeforeThePayloadIsRead) {
  // Signed correctly though it is not JSON, so the two errors below show which check comes first.
  std::string t = make_token("not json at all");
  // One byte of the signed message changed.
  std::string payload_part = t.substr(10, t.rfind('.') - 10);
  // The decoded bytes are the message followed by its signature, so byte 0 belongs to the message.
  auto raw = crypto::base64url_decode(payload_part).value();
  raw[0] ^= 1;
  // The footer is kept, so the key is still found and the signature is what fails.
  std::string forged = "v4.public." + crypto::base64url_encode(raw) + t.substr(t.rfind('.'));
  EXPECT_EQ(verify(forged).error().kind, FK::bad_signature);
  // The unchanged token reaches the JSON check.
  EXPECT_EQ(verify(t).error(), FeedError::field("json"));
}

TEST(Feed, PayloadRulesGiveTheirLabels) {
  struct Case { std::string message; FeedError error; };
  // The version is reported in one byte: 3 stays 3, while 300 is capped to 255 and does not wrap
  // round to 44.
  auto unsupported = [](std::uint8_t v) { FeedError e = FeedError::of(FK::unsupported_version); e.version = v; return e; };
  // Checks go from the outside in: `v`, then `typ`, then the other fields. An unsupported version
  // is reported although the rest is missing, because its fields may follow other rules. A
  // repeated `seq` gives "fields" and not "seq".
  std::vector<Case> cases = {
      {"[]", FeedError::field("v")},
      {R"({"v":1})", FeedError::field("typ")},
      {R"({"v":1,"typ":null})", FeedError::field("typ")},
      {R"({"v":1,"typ":"Update"})", FeedError::field("typ")},
      {R"({"v":1.0,"typ":"update"})", FeedError::field("v")},
      {R"({"v":0,"typ":"update"})", FeedError::field("v")},
      {R"({"v":3,"typ":"update"})", unsupported(3)},
      {R"({"v":300,"typ":"update"})", unsupported(255)},
      {R"({"v":1,"typ":"update"})", FeedError::field("fields")},
      {feed_json().replace(feed_json().find("\"seq\":5"), 7, "\"seq\":0"), FeedError::field("seq")},
      {feed_json(5, {}, R"(,"seq":6)"), FeedError::field("fields")},
      {feed_json(5, {}, R"(,"revoked_kids":["uk-test"])"), FeedError::of(FK::revoked_key, "uk-test")},
      {feed_json() + " x", FeedError::field("json")},
  };
  // A year too early, a month past 12, a month of one digit and of three, and a wrong separator.
  for (const char* month : {"1999-12", "2031-13", "2031-1", "2031-012", "2031/12"}) {
    std::string m = feed_json();
    // Replaces the 7 characters of the helper's month.
    m.replace(m.find("2032-06"), 7, month);
    cases.push_back({m, FeedError::field("support_until")});
  }
  for (const auto& c : cases) {
    auto f = verify(make_token(c.message));
    ASSERT_FALSE(f) << c.message;
    EXPECT_EQ(f.error(), c.error) << c.message << " got " << static_cast<int>(f.error().kind) << " " << f.error().text;
  }
  // Revoking a key other than the signer's does no harm to the feed that says so.
  EXPECT_TRUE(verify(make_token(feed_json(5, {}, R"(,"revoked_kids":["uk-2027-a"])"))));
  // White space around the message is allowed; a byte-order mark is not.
  EXPECT_TRUE(verify(make_token(" \n" + feed_json() + "\r\n\t")));
  EXPECT_EQ(verify(make_token("\xEF\xBB\xBF" + feed_json())).error(), FeedError::field("json"));
}

TEST(Feed, EntryRulesGiveTheirLabels) {
  const std::string sha(64, 'a');
  // `label` is the field the error must name. "channel" stands for faults of the entry as a whole,
  // such as missing or repeated fields.
  struct Case { std::string entry; std::string label; };
  std::vector<Case> cases = {
      {R"({"version":"1.0.0"})", "channel"},
      {entry_json("1.0"), "version"},
      {entry_json("1.0.0", R"(,"security_below":"x")"), "security_below"},
      {entry_json("1.0.0", R"(,"min_os":"10.15.7.1.2")"), "min_os"},
      {entry_json("1.0.0", R"(,"notes_url":{"en":"http://updates.example/n"})").replace(0, 0, ""), "channel"},
      {entry_json("1.0.0", R"(,"security":true)"), "channel"},
      {entry_json("1.0.0", R"(,"summary":{"en":"x","en":"y"})"), "channel"},
  };
  // Replaces one field's value in the helper's entry. The value starts after the name, its two
  // quotes and the colon: for "size" that is 4 + 3 = 7 characters on. It ends at the next comma or
  // brace, or after the closing brace of an object, so it does not suit an old value with a comma
  // inside a string or with nested objects.
  auto with = [&](std::string field, std::string value) {
    std::string e = entry_json();
    auto at = e.find("\"" + field + "\":");
    auto start = at + field.size() + 3;
    auto end = e.find_first_of(",}", start);
    if (e[start] == '{') end = e.find('}', start) + 1;
    e.replace(start, end - start, value);
    return e;
  };
  cases.push_back({with("sha256", "\"" + std::string(64, 'A') + "\""), "sha256"});
  cases.push_back({with("sha256", "\"" + std::string(63, 'a') + "\""), "sha256"});
  cases.push_back({with("size", "0"), "size"});
  // One above 2^31, which is 2147483648 and is accepted further down.
  cases.push_back({with("size", "2147483649"), "size"});
  cases.push_back({with("url", "\"http://updates.example/p\""), "url"});
  // A user name in the URL is refused even with https.
  cases.push_back({with("url", "\"https://u@updates.example/p\""), "url"});
  // The part before the path is 24 characters long, so the URL comes to 2054, which is too long.
  cases.push_back({with("url", "\"https://updates.example/" + std::string(2030, 'p') + "\""), "url"});
  cases.push_back({with("notes_url", R"({"en":"http://updates.example/n"})"), "notes_url"});
  // A text in German alone is not enough; the English one is required.
  cases.push_back({with("notes_url", R"({"de":"https://updates.example/n"})"), "notes_url"});
  // Language names in capitals are refused, and so is the single letter in the next case.
  cases.push_back({with("notes_url", R"({"en":"https://updates.example/n","EN":"https://updates.example/n"})"), "notes_url"});
  cases.push_back({with("notes_url", R"({"en":"https://updates.example/n","e":"https://updates.example/n"})"), "notes_url"});
  // A security update has to say what it is about, so the missing summary is the fault and not
  // `security`.
  cases.push_back({with("security", "true"), "summary"});
  // Position 1 is just after the opening brace. The summary holds nothing but white space, the
  // wide space U+3000 included, and counts as missing.
  cases.push_back({with("security", "true") .insert(1, R"("summary":{"en":"  \u3000 "},)"), "summary"});
  cases.push_back({entry_json("1.0.0", R"(,"security_below":"1.0.1")"), "summary"});
  // 2001 characters, one more than the 2000 accepted below.
  cases.push_back({entry_json("1.0.0", R"(,"summary":{"en":")" + std::string(2001, 'x') + "\"}"), "summary"});
  for (auto& c : cases) {
    // Not valid JSON for the entry when the helper left a duplicate key: that is the channel case.
    auto f = verify(make_token(feed_json(5, c.entry)));
    ASSERT_FALSE(f) << c.entry;
    EXPECT_EQ(f.error(), FeedError::field(c.label)) << c.entry << " got " << f.error().text;
  }
  // The boundaries that hold.
  EXPECT_TRUE(verify(make_token(feed_json(5, with("size", "2147483648")))));
  EXPECT_TRUE(verify(make_token(feed_json(5, entry_json("1.0.0", R"(,"summary":{"en":")" + std::string(2000, 'x') + "\"}")))));
  EXPECT_TRUE(verify(make_token(feed_json(5, with("security", "true").insert(1, R"("summary":{"en":"Fixes"},)")))));
  // A leading zero is allowed in a system version and read as 10, while the program's own versions
  // refuse it.
  auto os = verify(make_token(feed_json(5, entry_json("1.0.0", R"(,"min_os":"010.15")"))));
  ASSERT_TRUE(os);
  EXPECT_EQ(os->entry->min_os->parts, (std::vector<std::uint64_t>{10, 15}));
}

TEST(Feed, VersionsParseAndOrderAsSemanticVersions) {
  // Numeric parts of a pre-release are kept as numbers and the others as text; the ordering below
  // depends on that.
  auto v = Version::parse("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->pre_release.size(), 2u);
  EXPECT_EQ(std::get<std::string>(v->pre_release[0]), "rc");
  EXPECT_EQ(std::get<std::uint64_t>(v->pre_release[1]), 1u);
  // The last one starts with 2^64, one more than a 64-bit number can hold.
  for (const char* bad : {"01.2.3", "1.2", "1.2.3.4", "1.2.3-01", "1.2.3-", "1.2.3+", "1.2.3-a..b", "", "v1.2.3",
                          "18446744073709551616.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
  // The prefix "1.0.0-" has 6 characters: with 59 letters that makes 65, with 58 it makes 64, the
  // longest allowed.
  EXPECT_FALSE(Version::parse("1.0.0-" + std::string(59, 'a')));  // 65 bytes
  EXPECT_TRUE(Version::parse("1.0.0-" + std::string(58, 'a')));
  // In rising order, with each version compared to its neighbour. beta.2 stands below beta.11
  // because numbers compare as numbers; as text, 11 would come first.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    EXPECT_EQ(Version::precedence(*Version::parse(order[i]), *Version::parse(order[i + 1])), std::strong_ordering::less)
        << order[i] << " < " << order[i + 1];
  // Build data takes no part in the order, so two different texts can rank as equal.
  EXPECT_EQ(Version::precedence(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_TRUE(OsVersion::parse("10.15.7.1"));
  EXPECT_FALSE(OsVersion::parse("10.15.7.1.2"));
  EXPECT_FALSE(OsVersion::parse("10..15"));
  EXPECT_EQ(parse_year_month("2031-12"), (YearMonth{2031, 12}));
}

// A signer written apart from ours (python's cryptography, its own encoding of
// the signed bytes) makes tokens that we verify, and forms that we refuse.
TEST(Feed, TokensFromAnIndependentSignerVerify) {
  // pae() joins the pieces to be signed: their count, then each one's length and bytes, with the
  // numbers as 64-bit little-endian. The last piece, korvane-update-v1, is signed but not sent, so
  // the verifier has to add the same text itself. The script prints four tokens: a good one, one
  // with more members in its footer, one with a doubled dot and one of format 2.
  const char* script = R"PY(
import base64, json, struct, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
seed = bytes.fromhex(sys.argv[1])
key = Ed25519PrivateKey.from_private_bytes(seed)
def b64(b): return base64.urlsafe_b64encode(b).rstrip(b'=').decode()
def pae(*pieces):
    out = struct.pack('<Q', len(pieces))
    for p in pieces: out += struct.pack('<Q', len(p) & 0x7FFFFFFFFFFFFFFF) + p
    return out
def token(msg, footer=b'{"kid":"uk-test"}'):
    sig = key.sign(pae(b'v4.public.', msg, footer, b'korvane-update-v1'))
    return 'v4.public.' + b64(msg + sig) + '.' + b64(footer)
feed = {"v": 1, "typ": "update", "seq": 9, "issued_at": 1, "support_until": "2033-06",
        "channels": {"linux-x86_64": {"version": "1.0.0", "released_at": 2, "security": True,
          "url": "https://u.example/k.AppImage", "sha256": "ab" * 32, "size": 5,
          "notes_url": {"en": "https://u.example/n"}, "summary": {"en": "Sicherheit", "de": "Sicherheit"}}}}
msg = json.dumps(feed, indent=1).encode()
print(token(msg))
print(token(msg, b'{"kid":"uk-test","extra":[1,2]}'))
print(token(msg).replace('v4.public.', 'v4.public..'))
print(token(json.dumps(dict(feed, v=2)).encode()))
)PY";
  std::string path = ::testing::TempDir() + "/signer.py";
  std::ofstream(path) << script;
  // Both signers use the same seed, so the key named uk-test verifies the tokens of either.
  std::string cmd = "python3 " + path + " " + std::string(testing::kTestSeedHex);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<std::string> lines;
  // Has room for a whole token; a longer line would arrive in pieces and upset the count below.
  char buf[70000];
  while (fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  // A script that fails, for example because the cryptography package is not installed, shows up
  // here as a non-zero status.
  ASSERT_EQ(pclose(p), 0);
  ASSERT_EQ(lines.size(), 4u);
  auto ok = verify(lines[0]);
  ASSERT_TRUE(ok) << static_cast<int>(ok.error().kind) << ok.error().text;
  EXPECT_EQ(ok->seq, 9u);
  EXPECT_TRUE(ok->entry->security);
  EXPECT_EQ(ok->entry->summary.at("de"), "Sicherheit");
  EXPECT_TRUE(verify(lines[1]));  // other footer members are ignored
  EXPECT_EQ(verify(lines[2]).error().kind, FK::malformed);
  auto v2 = verify(lines[3]);
  EXPECT_EQ(v2.error().kind, FK::unsupported_version);
  // The signature holds, so the refusal comes from the format number, which the error passes on.
  EXPECT_EQ(v2.error().version, 2);
}

}  // namespace
}  // namespace korvane::update
