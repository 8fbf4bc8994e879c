/*
 * Tests the way from known_hosts text to stored trust records: reading lines, previewing an add or
 * a replacement, storing it, and looking hosts up afterwards. The preview tests call the functions
 * directly with text and a list of stored entries; the job tests run the tasks on a HostBook over
 * a vault. A preview's entries or replacement line are what the add and replace tasks then take.
 * Where OpenSSH's tools can give the answer, their output is the expected value. Real keys are
 * generated once and shared by the tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "common/crypto/base64.h"
#include "core/host_key_store.h"
#include "core/hostbook/known_hosts_tasks.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/known_hosts.h"
#include "testsupport/keys/hashed_host.h"
#include "testsupport/sshd.h"

namespace korvane::core::hostbook::known_hosts {
namespace {

namespace ts = korvane::testsupport;
using vault::records::KnownHostMarker;
using vault::records::KnownRecord;
using testing::run;

// Keys that read, made once.
struct Keys {
  std::map<std::string, std::string> line;  // type -> "alg base64"
  static const Keys& get() {
    // A function-local static runs this once per process, which matters because generating keys,
    // RSA above all, is slow.
    static const Keys k = [] {
      Keys out;
      ts::TempDir tmp;
      auto keygen = ts::find_program("ssh-keygen");
      // Without ssh-keygen the map stays empty; have_keygen() reports that, and tests check it
      // before they call key().
      if (!keygen) return out;
      for (const char* t : {"ed25519", "ed25519b", "ed25519c", "ed25519d", "ecdsa", "rsa"}) {
        std::string type(t);
        auto path = tmp / ("k_" + type);
        // The suffixed names are further keys of one type: "ed25519b" is generated as ed25519 but
        // kept under its own name, so tests can have different keys with an equal key type.
        auto real = type.starts_with("ed25519") ? std::string("ed25519") : type;
        auto gen = ts::run({keygen->string(), "-q", "-t", real, "-N", "", "-C", "", "-f", path.string()});
        if (gen.status != 0) continue;
        std::istringstream pub(ts::read_file(path.string() + ".pub"));
        std::string alg, b64;
        pub >> alg >> b64;
        out.line[type] = alg + " " + b64;
      }
      return out;
    }();
    return k;
  }
};

// Returns "type base64", ready to follow a host name. at() throws for a key that was not
// generated.
std::string key(const std::string& type) { return Keys::get().line.at(type); }

// std::get throws if the preview holds another alternative, so a wrong kind of preview fails the
// test here.
const AddPreview& add_of(const Preview& p) { return std::get<AddPreview>(p); }

std::vector<std::string> hosts_of(const std::vector<KnownHostRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.host);
  return out;
}

// Fingerprints by key type as `ssh-keygen -l -f` prints them for a file.
std::multiset<std::string> keygen_fingerprints(const std::filesystem::path& file) {
  // The result is dereferenced below without a check, so callers must have made sure that
  // ssh-keygen exists.
  auto keygen = ts::find_program("ssh-keygen");
  auto listed = ts::run_stdout({keygen->string(), "-l", "-E", "sha256", "-f", file.string()});
  // A multiset, since the same key may stand on several lines of the file and each line counts.
  std::multiset<std::string> out;
  std::istringstream in(listed.output);
  std::string bits, fp, rest;
  while (in >> bits >> fp && std::getline(in, rest)) out.insert(fp);
  return out;
}

// The line numbers `ssh-keygen -F host -f file` reports for a host.
std::set<std::uint64_t> keygen_matches(const std::filesystem::path& file, const std::string& host) {
  auto keygen = ts::find_program("ssh-keygen");
  auto found = ts::run_stdout({keygen->string(), "-F", host, "-f", file.string()});
  std::set<std::uint64_t> out;
  std::istringstream in(found.output);
  std::string l;
  const std::string mark = " found: line ";
  while (std::getline(in, l)) {
    auto at = l.find(mark);
    if (l.starts_with("# Host ") && at != std::string::npos) out.insert(std::stoull(l.substr(at + mark.size())));
  }
  return out;
}

// Both parts are needed: the program may exist and still have failed to make any key.
bool have_keygen() { return ts::find_program("ssh-keygen").has_value() && !Keys::get().line.empty(); }

TEST(KnownHostsPreview, LinesAreReadSkippedOrReported) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  const std::string long_comment(300, 'c');
  const std::string text = "# a comment\n"                                        // 1
                           "\n"                                                   // 2
                           "a.example " + key("ed25519") + " work laptop\r\n"      // 3
                           "   \t\n"                                              // 4
                           "a.example " + key("ed25519") + "\n"                   // 5: the same entry again
                           "b.example ssh-rsa " + key("ed25519").substr(12) + "\n"  // 6: type and key differ
                           "@revoked * " + key("ecdsa") + "\n"                    // 7
                           "@revoked * AAAAnot-a-key\n"                           // 8: a lost revocation
                           "@cert-authority *.corp " + key("ed25519b") + "\n"      // 9
                           "@bogus x " + key("ed25519c") + "\n"                   // 10
                           "c.example " + key("rsa") + " " + long_comment + "\n"    // 11
                           "d.example " + key("ed25519c") + " tab\tinside\n"       // 12: the comment's tab
                           "  # indented comment\n"                               // 13
                           "x y\n";                                               // 14
  const auto p = add_of(preview_add(text, {}));
  EXPECT_EQ(hosts_of(p.fresh), (std::vector<std::string>{"a.example", "*", "*.corp", "c.example"}));
  EXPECT_EQ(p.unreadable, (std::vector<std::uint64_t>{6, 8, 10, 12, 14}));
  EXPECT_EQ(p.unreadable_revoked, (std::vector<std::uint64_t>{8}));
  ASSERT_EQ(p.entries.size(), 4u);
  // The first of the equal entries gives the comment, and the carriage return at the end of its
  // line is not part of it.
  EXPECT_EQ(p.entries[0].comment, "work laptop");
  EXPECT_EQ(p.entries[1].entry.marker, KnownHostMarker::revoked);
  EXPECT_EQ(p.entries[2].entry.marker, KnownHostMarker::cert_authority);
  EXPECT_EQ(p.entries[3].comment, long_comment.substr(0, 256));
  EXPECT_TRUE(p.stored.empty());

  // Stored entries come back as stored, once, in the order of the text.
  std::vector<trust::KnownHostEntry> stored{p.entries[2].entry, p.entries[0].entry};
  const auto again = add_of(preview_add(text, stored));
  EXPECT_EQ(hosts_of(again.stored), (std::vector<std::string>{"a.example", "*.corp"}));
  EXPECT_EQ(hosts_of(again.fresh), (std::vector<std::string>{"*", "c.example"}));

  // Past a hundred rows the preview counts: every entry is kept for the add.
  std::string many;
  for (int i = 0; i < 150; ++i) many += "h" + std::to_string(i) + ".example " + key("rsa") + "\n";
  // The one stored entry does not occur in this text, so all 150 lines stay new. The rows stop at
  // h99, the hundredth, while the total and the entries go on to 150.
  const auto counted = add_of(preview_add(many, {p.entries[0].entry}));
  EXPECT_EQ(counted.fresh.size(), kPreviewRows);
  EXPECT_EQ(counted.fresh_total, 150u);
  EXPECT_EQ(counted.entries.size(), 150u);
  EXPECT_EQ(counted.fresh.back().host, "h99.example");

  // Only comments and blanks: nothing to show, nothing unreadable.
  const auto empty = add_of(preview_add("# x\n\n  \n#y", {}));
  EXPECT_TRUE(empty.fresh.empty() && empty.stored.empty() && empty.unreadable.empty());
}

// More new entries than the container holds: the preview still counts each
// one once (repeats and stored ones past the kept ones too), keeps only what
// an add could ever take, and such an add is refused as too large.
TEST(KnownHostsPreview, BeyondTheContainersRoomEntriesAreCountedNotKept) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  // All lines carry the same key; the host name alone makes them different entries.
  const auto line = [](std::size_t i) { return "h" + std::to_string(i) + ".example " + key("ed25519") + "\n"; };
  struct Case {
    const char* what;
    std::size_t distinct;
    bool addable;
  };
  const Case cases[] = {
      {"as many as the container holds", trust::kMaxKnownHosts, true},
      {"one more than it holds", trust::kMaxKnownHosts + 1, false},
      {"many more", trust::kMaxKnownHosts + 500, false},
  };
  for (const auto& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.distinct; ++i) text += line(i);
    // Repeats of the first and the last line, and a stored entry at the end.
    text += line(0) + line(c.distinct - 1) + "stored.example " + key("ed25519") + "\n";
    // Made by the same reader as the preview's own entries, so that the two compare equal.
    const auto stored = read_line("stored.example " + key("ed25519")).line.entry;
    const auto p = add_of(preview_add(text, {stored}));
    EXPECT_EQ(p.fresh_total, c.distinct) << c.what;
    EXPECT_EQ(p.stored_total, 1u) << c.what;
    EXPECT_EQ(p.entries.size(), std::min(c.distinct, kKeptEntries)) << c.what;
    // The entries kept are the first ones of the text, in its order: with n distinct lines and
    // room for all of them, the last one kept is h(n-1).
    EXPECT_EQ(p.entries.back().entry.host_patterns.front(),
              "h" + std::to_string(std::min(c.distinct, kKeptEntries) - 1) + ".example") << c.what;
    auto can = addable(p);
    EXPECT_EQ(can.has_value(), c.addable) << c.what;
    // error() may be read only when there is no value, hence the condition.
    if (!can) EXPECT_EQ(can.error().code, ErrorCode::invalid_input) << c.what << " " << can.error().key;
  }
}

TEST(KnownHostsPreview, ReplacementNamesOnePlainHost) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  const std::string k = key("ed25519");
  // A replacement needs exactly one readable line for one plain name. Text with no entry or with
  // an unreadable line gives kInvalidLines; readable text that names more than one host, a
  // pattern, a hashed name or a marker gives kOneHost.
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // empty: a replacement
  };
  const std::vector<Case> cases{
      {"one line", "  a.example " + k + "  \n", ""},
      {"a bracketed port", "[a.example]:2222 " + k, ""},
      {"with comment lines around", "# mine\n a.example " + k + "\n\n", ""},
      {"empty", "", std::string(kInvalidLines)},
      {"only comments", "# x\n", std::string(kInvalidLines)},
      {"unreadable", "a.example ssh-ed25519 AAAA", std::string(kInvalidLines)},
      {"a readable and an unreadable line", "a.example " + k + "\nnonsense\n", std::string(kInvalidLines)},
      {"two lines", "a.example " + k + "\nb.example " + key("rsa"), std::string(kOneHost)},
      {"a list", "a.example,b.example " + k, std::string(kOneHost)},
      {"a wildcard", "*.example " + k, std::string(kOneHost)},
      {"a single-character wildcard", "a?.example " + k, std::string(kOneHost)},
      {"a negation", "!a.example " + k, std::string(kOneHost)},
      {"a hashed name", keys::hashed_host_text("a.example") + " " + k, std::string(kOneHost)},
      {"a marker", "@revoked a.example " + k, std::string(kOneHost)},
  };
  for (const auto& c : cases) {
    // The answer is a variant: a ReplacePreview when the text can be used, otherwise the message
    // to show. The kind is asserted before std::get, which would throw on the wrong one.
    const auto p = preview_replace(c.text, {}, trust::known_hosts_matcher());
    if (c.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<ReplacePreview>(p)) << c.what;
      // No line here has a comment, so the caption is the key type alone; with a comment it would
      // follow the type.
      EXPECT_EQ(std::get<ReplacePreview>(p).caption, "ssh-ed25519") << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(p)) << c.what;
      EXPECT_EQ(std::get<std::string>(p), c.message) << c.what;
    }
  }
}

// Over the trust store's own matcher, as the program runs it.
struct KnownHostsJobs : testing::BookFixture {
  // Calls VaultFixture's SetUp directly, because the book has to be built here with the trust
  // store's matcher.
  void SetUp() override {
    VaultFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // next line would use a storage that was never opened.
    if (HasFatalFailure()) return;
    // Has to be read before the next line moves the storage into the book, after which `s` is
    // empty and the vault is reached through on_vault().
    device = s->header().device_id;
    book = std::make_unique<HostBook>(std::move(s), trust::known_hosts_matcher(), clock);
  }
  // Stores one line and returns the record made from it. The line must be new to the vault: a
  // repeat would add 0 entries and fail the check.
  KnownRecord stored(std::string line_text) {
    auto r = read_line(line_text);
    EXPECT_TRUE(r.ok) << line_text;
    auto added = on_vault([&](vault::storage::Storage& s) { return add_entries(s, {r.line}, 1); });
    EXPECT_TRUE(added && *added == 1) << line_text;
    // add_entries returns just a count, so the record is found by comparing entries. Listed items
    // that are not a KnownRecord are passed over.
    auto listing = on_vault([](vault::storage::Storage& s) { return trust::list(s.vdoc()); });
    for (const auto& l : *listing)
      if (const auto* rec = std::get_if<KnownRecord>(&l); rec && vault::known_hosts::entry_of(*rec) == r.line.entry)
        return *rec;
    ADD_FAILURE() << "not stored: " << line_text;
    return {};
  }
  std::vector<KnownRecord> records() {
    auto listing = on_vault([](vault::storage::Storage& s) { return trust::list(s.vdoc()); });
    std::vector<KnownRecord> out;
    for (const auto& l : *listing)
      if (const auto* rec = std::get_if<KnownRecord>(&l)) out.push_back(*rec);
    return out;
  }
  // Writes each record as a known_hosts line with the fingerprint in place of the key, such as
  // "@revoked * ssh-ed25519 " and the fingerprint. Comments are left out, and the lines are sorted
  // so that comparisons do not hang on the order of the records.
  std::vector<std::string> stored_lines() {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      std::string l = r.marker == KnownHostMarker::revoked          ? "@revoked "
                      : r.marker == KnownHostMarker::cert_authority ? "@cert-authority "
                                                                    : "";
      for (std::size_t i = 0; i < r.host_patterns.size(); ++i) l += (i ? "," : "") + r.host_patterns[i];
      out.push_back(l + " " + r.key_type + " " + fingerprint(r.public_key));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A server with three host keys, its ssh-keyscan lines plain and hashed, and
// hand-made authority and revocation lines: what the preview reads, the rows'
// fingerprints against ssh-keygen -l, and the trust store's host matching
// against ssh-keygen -F over the same file.
TEST_F(KnownHostsJobs, KeyscanLinesAgainstTheOpenSshOracles) {
  KORVANE_REQUIRE_PEER(ts::Sshd::available() && have_keygen() && ts::find_program("ssh-keyscan"),
                       "sshd, ssh-keygen, ssh-keyscan");
  ts::Sshd sshd;
  auto scan = ts::run_stdout({ts::find_program("ssh-keyscan")->string(), "-p", std::to_string(sshd.port()), "-t",
                              "ed25519,ecdsa,rsa", "127.0.0.1"});
  ASSERT_EQ(scan.status, 0) << scan.errors;
  ts::TempDir tmp;
  const auto plain = tmp / "plain";
  ts::write_file(plain, scan.output);
  const auto hashed = tmp / "hashed";
  ts::write_file(hashed, scan.output);
  // -H rewrites the file in place, which is why the scan was written to two files: one keeps the
  // plain names, the other gets the same keys under hashed names.
  auto hash = ts::run({ts::find_program("ssh-keygen")->string(), "-H", "-f", hashed.string()});
  ASSERT_EQ(hash.status, 0) << hash.output;
  // A host on a port other than 22 is written in brackets with its port, and that whole text is
  // the name to match.
  const std::string name = "[127.0.0.1]:" + std::to_string(sshd.port());
  // Each line tries one matching rule: an authority with two patterns, a revocation for every
  // host, a negated name in a list, and a single-character wildcard beside an exact name with its
  // port.
  const std::string extra = "@cert-authority *.corp,[127.0.0.1]:* " + key("ed25519b") + "\n" +
                            "@revoked * " + key("ed25519c") + "\n" + "other.example,!127.0.0.1 " + key("rsa") + "\n" +
                            "10.0.0.?,[127.0.0.1]:" + std::to_string(sshd.port()) + " " + key("ecdsa") + "\n";
  const auto all = tmp / "all";
  ts::write_file(all, scan.output + ts::read_file(hashed) + extra);

  // The first flag says that the text is a path to read, the last one asks for a replacement; here
  // it is a file to add from.
  auto answer = run(preview_task(*book, {true, all.string(), false}));
  ASSERT_TRUE(answer) << answer.error().key;
  const auto& p = add_of(answer->preview);
  EXPECT_TRUE(p.unreadable.empty());
  // One row per line: hashed copies differ from the plain ones by their names.
  // ssh-keygen -l lists only unmarked lines; a marked line's key is checked
  // on a line of its own.
  std::multiset<std::string> ours;
  // Must be a reference into p.fresh: the row's index is worked out below from its address.
  for (const auto& r : p.fresh) {
    if (r.marker == KnownHostMarker::none) {
      ours.insert(r.fingerprint);
      continue;
    }
    const auto alone = tmp / "alone";
    // Rows and entries run in step, so the row's position finds its entry. This holds while the
    // file has no more new entries than kPreviewRows; beyond that there are entries without a row.
    const auto& e = p.entries[std::size_t(&r - p.fresh.data())];
    ts::write_file(alone, "x " + e.entry.key_type + " " + crypto::base64_encode(e.entry.public_key) + "\n");
    EXPECT_EQ(keygen_fingerprints(alone), std::multiset<std::string>{r.fingerprint}) << r.host;
  }
  // Compared as multisets, since each of the server's keys appears twice, once plain and once
  // hashed.
  EXPECT_EQ(ours, keygen_fingerprints(all));
  EXPECT_EQ(std::count_if(p.fresh.begin(), p.fresh.end(), [](const KnownHostRow& r) { return r.host.starts_with("|1|"); }),
            3);

  auto added = run(add_task(*book, p.entries));
  ASSERT_TRUE(added) << added.error().key;
  EXPECT_EQ(*added, p.entries.size());
  // Reading the same file again must find every entry already stored, which shows that names,
  // markers and keys come back from the vault unchanged.
  auto again = run(preview_task(*book, {true, all.string(), false}));
  ASSERT_TRUE(again) << again.error().key;
  EXPECT_TRUE(add_of(again->preview).fresh.empty());
  EXPECT_EQ(add_of(again->preview).stored.size(), p.entries.size());

  // The records each host matches are the lines ssh-keygen -F finds. The
  // file's lines are in the preview's order, so line numbers map to entries.
  std::map<std::uint64_t, trust::KnownHostEntry> by_line;
  std::uint64_t n = 0;
  std::istringstream file(ts::read_file(all));
  for (std::string l; std::getline(file, l);) {
    // Counted before the skip below, because ssh-keygen numbers comment and blank lines too.
    ++n;
    auto r = read_line(l);
    if (r.skipped) continue;
    ASSERT_TRUE(r.ok) << l;
    by_line.emplace(n, r.line.entry);
  }
  auto index = on_vault([](vault::storage::Storage& s) { return trust::known_host_index(s); });
  ASSERT_TRUE(index);
  for (const std::string& host : {name, std::string("127.0.0.1"), std::string("other.example"), std::string("10.0.0.7"),
                                 std::string("a.corp"), std::string("[127.0.0.1]:1")}) {
    // Records do not know their line, so each one found is traced back to its lines by comparing
    // entries.
    std::set<std::uint64_t> matched;
    for (const auto* rec : trust::records_for_host(**index, host, book->matcher()))
      for (const auto& [line, entry] : by_line)
        if (vault::known_hosts::entry_of(*rec) == entry) matched.insert(line);
    EXPECT_EQ(matched, keygen_matches(all, host)) << host;
  }
}

// A replacement gives up only the plain keys of its type for the host: the
// revocations, the authorities, the other key types and other hosts' names stay.
TEST_F(KnownHostsJobs, ReplaceKeepsRevocationsAuthoritiesAndOtherTypes) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  // Eight records, of which three hold a plain ed25519 key for db.example: alone, in a list with
  // web.example, and under a hashed name. The others each differ in marker, key type or host and
  // have to survive.
  stored("db.example " + key("ed25519"));
  stored("db.example " + key("rsa"));
  stored("db.example,web.example " + key("ed25519b"));
  stored(keys::hashed_host_text("db.example") + " " + key("ed25519"));
  stored("@revoked * " + key("ed25519c"));
  stored("@revoked db.example " + key("ecdsa"));
  stored("@cert-authority *.example " + key("ed25519b"));
  stored("other.example " + key("ed25519"));

  // A connection looked the host up before: what it kept must not outlive the change.
  PromptedHostKeys store(book->cell(), book->matcher(), device, nullptr, std::nullopt);
  // Looked up once before the change, so that the same store object is asked again after it and an
  // outdated answer would show.
  ASSERT_TRUE(store.known_keys("db.example"));
  const auto text = "db.example " + key("ed25519d") + " new";
  auto shown = run(preview_task(*book, {false, text, true}));
  ASSERT_TRUE(shown) << shown.error().key;
  const auto& rp = std::get<ReplacePreview>(shown->preview);
  EXPECT_EQ(rp.host, "db.example");
  EXPECT_EQ(rp.caption, "ssh-ed25519 new");
  ASSERT_EQ(rp.previous.size(), 3u);  // the plain, the listed and the hashed ed25519 keys
  for (const auto& r : rp.previous) EXPECT_EQ(r.marker, KnownHostMarker::none);

  auto done = run(replace_task(*book, rp.host, rp.line));
  ASSERT_TRUE(done) << done.error().key;
  // read_line needs a whole line, so a host name is put before the key; only the decoded key is
  // used.
  const auto fp = [](const std::string& k) {
    return fingerprint(read_line("h " + k).line.entry.public_key);
  };
  // Seven lines remain of the eight: the plain and the hashed record are gone, the listed one
  // keeps its key for web.example alone, and the new key is added.
  EXPECT_EQ(stored_lines(), (std::vector<std::string>{
                                "@cert-authority *.example ssh-ed25519 " + fp(key("ed25519b")),
                                "@revoked * ssh-ed25519 " + fp(key("ed25519c")),
                                "@revoked db.example ecdsa-sha2-nistp256 " + fp(key("ecdsa")),
                                "db.example ssh-ed25519 " + fp(key("ed25519d")),
                                "db.example ssh-rsa " + fp(key("rsa")),
                                "other.example ssh-ed25519 " + fp(key("ed25519")),
                                "web.example ssh-ed25519 " + fp(key("ed25519b")),
                            }));
  for (const auto& r : records()) {
    if (r.host_patterns == std::vector<std::string>{"db.example"} && r.key_type == "ssh-ed25519") {
      EXPECT_EQ(r.source, "manual");
    }
  }

  // What a connection's host-key check reads now: the new key and the rest.
  auto known = store.known_keys("db.example");
  ASSERT_TRUE(known);
  std::vector<std::string> seen;
  // The marker is written as its number: 0 for none, 1 for an authority, 2 for a revocation. The
  // authority for *.example and the revocation for * are expected too, since both patterns match
  // db.example.
  for (const auto& e : *known) seen.push_back(std::to_string(int(e.marker)) + " " + fingerprint(keys::encode_public_key(e.key)));
  std::vector<std::string> wanted{"0 " + fp(key("ed25519d")), "0 " + fp(key("rsa")), "1 " + fp(key("ed25519b")),
                                  "2 " + fp(key("ecdsa")), "2 " + fp(key("ed25519c"))};
  std::sort(seen.begin(), seen.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(seen, wanted);
}

TEST_F(KnownHostsJobs, ReplaceRefusesALineForAnotherName) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  stored("db.example " + key("ed25519"));
  const auto before = stored_lines();
  const auto matcher = book->matcher();
  for (const std::string& text : {"web.example " + key("ed25519b"), "db.example,web.example " + key("ed25519b"),
                                 "*.example " + key("ed25519b"), "@revoked db.example " + key("ed25519b")}) {
    auto r = read_line(text);
    ASSERT_TRUE(r.ok) << text;
    // Calls replace_key directly, without the preview that would already turn most of these lines
    // away, so its own check of the line is what is tested.
    auto done = on_vault([&](vault::storage::Storage& s) { return replace_key(s, "db.example", r.line, 5, matcher); });
    ASSERT_FALSE(done) << text;
    EXPECT_EQ(done.error().code, ErrorCode::invalid_input) << text;
  }
  // Four refusals in a row must leave the stored key as it was.
  EXPECT_EQ(stored_lines(), before);
}

// Pasted text is held to the file's limits: 128 MiB in all, 1 MiB a line
// (its line end not counted); for a chosen file the line limit holds too.
TEST_F(KnownHostsJobs, PastedTextAndLinesWithinTheReadersLimits) {
  // A complete entry, so that a text within the limits also has something to add and the filler is
  // the only thing that varies.
  const std::string line = "h.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  std::vector<Case> cases;
  // The filler is exactly at the limit, and the CR as well as the LF stays out of the count.
  cases.push_back({"a line of 1 MiB and its CR LF", line + "\n" + std::string(kMaxKnownHostsLine, '#') + "\r\n", true});
  cases.push_back({"a line one byte over", line + "\n" + std::string(kMaxKnownHostsLine + 1, '#'), false});
  // Each round adds kMaxKnownHostsLine bytes, newline included, so the text ends at the file limit
  // exactly and no single line comes near to breaking the line limit.
  std::string full;
  full.reserve(kMaxKnownHostsFile + 1);
  while (full.size() < kMaxKnownHostsFile) full += std::string(kMaxKnownHostsLine - 1, '#') + "\n";
  cases.push_back({"128 MiB of comment lines", full, true});
  cases.push_back({"one byte more", full + "#", false});
  // These texts are 128 MiB each, so memory is given back as soon as a copy is no longer needed,
  // here and after each case.
  full.clear();
  full.shrink_to_fit();
  for (auto& c : cases) {
    for (bool replace : {false, true}) {
      auto answer = run(preview_task(*book, {false, c.text, replace}));
      // For a replacement only the refusals are checked: a text of nothing but comments is within
      // the limits and still names no host to replace.
      if (c.read && !replace) EXPECT_TRUE(answer) << c.what << ": " << answer.error().key;
      if (!c.read) {
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error().code, ErrorCode::invalid_input) << c.what;
      }
    }
    c.text.clear();
    c.text.shrink_to_fit();
  }
  ts::TempDir tmp;
  // The file is far below the size limit, so the long line is what gets it refused.
  ts::write_file(tmp / "long", line + "\n" + std::string(kMaxKnownHostsLine + 1, '#') + "\n");
  auto chosen = run(preview_task(*book, {true, (tmp / "long").string(), false}));
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().code, ErrorCode::invalid_input);
}

// Chosen files: the size limit exactly, without reading a larger file whole,
// UTF-8 only, and a FIFO that must not hold the read.
TEST(KnownHostsFile, RegularUtf8FilesUpToTheLimit) {
  ts::TempDir tmp;
  const auto at_limit = tmp / "at-limit";
  const auto over = tmp / "over";
  for (auto [path, size] : {std::pair{at_limit, kMaxKnownHostsFile}, std::pair{over, kMaxKnownHostsFile + 1}}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Zero bytes are valid UTF-8, so the size is the one thing that differs between the file
    // accepted and the file refused.
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);  // sparse: zeros that take no room
    ::close(fd);
  }
  auto read = read_known_hosts_file(at_limit);
  ASSERT_TRUE(read) << read.error().key;
  EXPECT_EQ(read->size(), kMaxKnownHostsFile);
  read->clear();
  read->shrink_to_fit();
  EXPECT_EQ(read_known_hosts_file(over).error().code, ErrorCode::invalid_input);

  const auto latin1 = tmp / "latin1";
  // The byte E9 would start a three-byte sequence in UTF-8, and the "t" after it cannot continue
  // one.
  ts::write_file(latin1, "h\xe9te ssh-ed25519 AAAA\n");
  EXPECT_EQ(read_known_hosts_file(latin1).error().code, ErrorCode::invalid_input);
  // A missing file has its own code; a directory exists but is not a regular file, so it counts as
  // invalid input.
  EXPECT_EQ(read_known_hosts_file(tmp / "missing").error().code, ErrorCode::not_found);
  EXPECT_EQ(read_known_hosts_file(tmp.path()).error().code, ErrorCode::invalid_input);

  const auto fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until a writer comes, and none does here. The read
  // runs on its own thread so that the test can notice a hang.
  auto reading = std::async(std::launch::async, [&] { return read_known_hosts_file(fifo); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Free the blocked read so the test can end, then fail.
    int w = ::open(fifo.c_str(), O_WRONLY);
    // Opening the write end lets the waiting open return, and closing it gives the reader an end
    // of file. Without this the future's destructor would wait for the thread forever.
    if (w >= 0) ::close(w);
    FAIL() << "the read of a FIFO blocked";
  }
  auto r = reading.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
}

}  // namespace
}  // namespace korvane::core::hostbook::known_hosts
