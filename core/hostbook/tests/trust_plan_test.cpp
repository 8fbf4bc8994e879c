/*
 * Checks the planning that follows a user's decision to trust a host key. plan_host_key gets the
 * records now listed, the change with the records the user was shown, a matcher and a source of
 * ids; it answers with the records to delete, to rewrite and to add, or with an error if the two
 * sets of records no longer agree. These inputs are plain values, so no vault is needed. The later
 * tests cover finding a host name for a key, the coded errors callers see, and the matcher from
 * known_hosts_matcher.
 */
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "core/hostbook/errors.h"
#include "core/hostbook/trust/trust_plan.h"

namespace korvane::core::hostbook::trust {
namespace {

using vault::records::KnownHostMarker;
using vault::records::KnownRecord;

// The OpenSSH host-pattern rules as far as these tests need them; the hashed
// form "|1|<host>" stands for a hashed name of <host>.
Expected<bool, VaultError> test_matcher(const std::vector<std::string>& patterns, std::string_view host) {
  auto lower = [](std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for a char that may
    // be signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string h = lower(std::string(host));
  bool positive = false;
  for (const auto& raw : patterns) {
    bool negated = raw.starts_with("!");
    std::string p = lower(negated ? raw.substr(1) : raw);
    // The hashed form is compared as plain text and never reaches fnmatch. With flags 0 a * also
    // matches dots, so "*.corp" covers "web1.corp".
    bool hit = p.starts_with("|1|") ? p.substr(3) == h : fnmatch(p.c_str(), h.c_str(), 0) == 0;
    // A negated hit decides at once, whatever matched before it, so the order of patterns does not
    // matter. A list of nothing but negations can never become positive.
    if (hit && negated) return false;
    if (hit) positive = true;
  }
  return positive;
}

// Laid out like an SSH key blob: a four-byte big-endian length, the type name, then a single byte
// in place of key material. "ssh-ed25519" gives 0, 0, 0, 11. The length is written to the last
// byte only, so a type name must stay below 256 characters. Two blobs of one type differ by their
// tag.
vault::Bytes blob(const std::string& type, std::uint8_t tag) {
  vault::Bytes b = {0, 0, 0, static_cast<std::uint8_t>(type.size())};
  b.insert(b.end(), type.begin(), type.end());
  b.push_back(tag);
  return b;
}

struct Fixture {
  int n = 0;
  RecordId next_id() {
    RecordId::Bytes b{};
    b[6] = 0x70;
    b[8] = 0x80;
    // Only the last byte counts up, so the ids are predictable and differ for the first 256 calls
    // on one Fixture.
    b[15] = static_cast<std::uint8_t>(++n);
    return RecordId::from_bytes(b);
  }
  KnownRecord record(std::vector<std::string> patterns, const std::string& type = "ssh-ed25519",
                     std::uint8_t key = 1, KnownHostMarker marker = KnownHostMarker::none) {
    KnownRecord r;
    r.id = next_id();
    // 5 is unlike the 99 that change_for uses, so the tests can tell a kept time from a new one.
    r.created_at = r.updated_at = 5;
    r.host_patterns = std::move(patterns);
    r.marker = marker;
    r.key_type = type;
    r.public_key = blob(type, key);
    r.source = "tofu";
    return r;
  }
};

// Fills seen with the listed records that match the host, marked ones and other key types
// included; damaged ones are passed over. Giving this function another listing than plan_host_key
// gets plays a change made while the user was deciding. The 99 ends up as the time on rewritten
// and added records.
HostKeyChange change_for(const std::string& host, const KnownHostEntry& entry, std::vector<Listed> const& listing,
                         bool manual = false) {
  HostKeyChange c{entry, host, {}, manual, 99, RecordId::make()};
  for (const auto& l : listing)
    if (const auto* r = std::get_if<KnownRecord>(&l); r && test_matcher(r->host_patterns, host).value())
      c.seen.push_back(vault::known_hosts::entry_of(*r));
  return c;
}

TEST(TrustPlan, WorkedExample) {
  Fixture f;
  KnownRecord a = f.record({"WEB1"});
  KnownRecord b = f.record({"web1", "web2"});
  KnownRecord c = f.record({"web*"});
  KnownRecord revoked = f.record({"web1"}, "ssh-ed25519", 3, KnownHostMarker::revoked);
  KnownRecord rsa = f.record({"web1"}, "ssh-rsa", 4);
  KnownRecord unrelated = f.record({"db1"});
  std::vector<Listed> listing = {a, b, c, revoked, rsa, unrelated};
  // Tag 9 is in none of the stored records, so the key is new and has to be added.
  KnownHostEntry fresh{{"web1"}, KnownHostMarker::none, "ssh-ed25519", blob("ssh-ed25519", 9)};
  auto change = change_for("web1", fresh, listing);

  // a matches despite its case and has no other pattern, so it is deleted. b loses web1 and keeps
  // web2. c still matches through its wildcard and gets "!web1" instead. The other three stay
  // untouched: one is marked, one has another key type and one is for another host.
  auto plan = plan_host_key(listing, change, test_matcher, [&] { return f.next_id(); });
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_FALSE(plan->unchanged);
  EXPECT_EQ(plan->tombstones, std::vector<RecordId>{a.id});
  ASSERT_EQ(plan->rewrites.size(), 2u);

  struct Expect {
    const KnownRecord* before;
    std::vector<std::string> patterns;
  };
  const std::vector<Expect> rewrites = {{&b, {"web2"}}, {&c, {"web*", "!web1"}}};
  for (std::size_t i = 0; i < rewrites.size(); ++i) {
    const auto& r = plan->rewrites[i];
    EXPECT_EQ(r.id, rewrites[i].before->id);
    EXPECT_EQ(r.created_at, rewrites[i].before->created_at);
    EXPECT_EQ(r.updated_at, 99);
    EXPECT_EQ(r.host_patterns, rewrites[i].patterns);
  }
  ASSERT_TRUE(plan->added);
  EXPECT_EQ(plan->added->host_patterns, std::vector<std::string>{"web1"});
  EXPECT_EQ(plan->added->source, "tofu");
  EXPECT_EQ(plan->added->created_at, 99);
  EXPECT_EQ(plan->added->updated_at, 99);
  EXPECT_EQ(plan->added->added_by, change.device_id);
  EXPECT_FALSE(plan->added->comment);
}

TEST(TrustPlan, MarkedRecordsSeenAreNoChangeAndOneAddedMeanwhileIs) {
  // A host under a matching @cert-authority or @revoked record: the user is
  // shown only the unmarked matches, and the key can still be trusted.
  Fixture f;
  KnownRecord ca = f.record({"*.corp"}, "ssh-ed25519", 7, KnownHostMarker::cert_authority);
  KnownRecord revoked = f.record({"web1.corp"}, "ssh-ed25519", 8, KnownHostMarker::revoked);
  std::vector<Listed> listing = {ca, revoked};
  KnownHostEntry fresh{{"web1.corp"}, KnownHostMarker::none, "ssh-ed25519", blob("ssh-ed25519", 9)};
  auto change = change_for("web1.corp", fresh, listing);
  // Both marked records count as seen, so the plan finds nothing new in the listing. In the second
  // half seen lacks the revoked one, and that difference alone stops the plan.
  ASSERT_EQ(change.seen.size(), 2u);
  auto plan = plan_host_key(listing, change, test_matcher, [&] { return f.next_id(); });
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_TRUE(plan->added);
  EXPECT_TRUE(plan->tombstones.empty());
  EXPECT_TRUE(plan->rewrites.empty());
  // A revocation for the host added while the user decided stops the write.
  auto before = change_for("web1.corp", fresh, {ca});
  auto raced = plan_host_key(listing, before, test_matcher, [&] { return f.next_id(); });
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error(), VaultError::of(VaultError::Kind::host_trust_changed));
}

TEST(TrustPlan, Table) {
  Fixture f;
  auto make = [&] { return f.next_id(); };
  // Tag 1 is also the default of Fixture::record, so a record made without a key argument holds
  // this very key. The blocks below pass 2 for a different, older key.
  KnownHostEntry key1{{"a"}, KnownHostMarker::none, "ssh-ed25519", blob("ssh-ed25519", 1)};

  {  // first use, nothing stored
    auto plan = plan_host_key({}, change_for("a", key1, {}), test_matcher, make);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->added);
  }
  {  // same request again: nothing changes
    KnownRecord same = f.record({"a"});
    std::vector<Listed> l = {same};
    auto plan = plan_host_key(l, change_for("a", key1, l), test_matcher, make);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->unchanged);
    EXPECT_FALSE(plan->added);
  }
  {  // manual decision on a stored key still retires the others, adds nothing
    KnownRecord same = f.record({"a"});
    KnownRecord older = f.record({"a", "b"}, "ssh-ed25519", 2);
    std::vector<Listed> l = {same, older};
    // same already holds the key, so nothing is added, but older still has to give up "a" and is
    // left with "b".
    auto plan = plan_host_key(l, change_for("a", key1, l, true), test_matcher, make);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->unchanged);
    EXPECT_FALSE(plan->added);
    ASSERT_EQ(plan->rewrites.size(), 1u);
    EXPECT_EQ(plan->rewrites[0].host_patterns, std::vector<std::string>{"b"});
  }
  {  // seen lists a record that was deleted meanwhile
    KnownRecord gone = f.record({"a"}, "ssh-ed25519", 2);
    std::vector<Listed> before = {gone};
    auto change = change_for("a", key1, before);
    // The listing is empty while seen still names the deleted record; a missing record counts as a
    // change just as a new one does.
    auto plan = plan_host_key({}, change, test_matcher, make);
    EXPECT_EQ(plan.error(), VaultError::of(VaultError::Kind::host_trust_changed));
  }
  {  // a record appeared since the user was asked
    KnownRecord appeared = f.record({"a"}, "ssh-ed25519", 2);
    auto plan = plan_host_key({appeared}, change_for("a", key1, {}), test_matcher, make);
    EXPECT_EQ(plan.error(), VaultError::of(VaultError::Kind::host_trust_changed));
  }
  {  // hashed pattern that matched: tombstoned
    // The hashed name is its only pattern, so taking it out leaves nothing to keep.
    KnownRecord hashed = f.record({"|1|a"}, "ssh-ed25519", 2);
    std::vector<Listed> l = {hashed};
    auto plan = plan_host_key(l, change_for("a", key1, l), test_matcher, make);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->tombstones, std::vector<RecordId>{hashed.id});
  }
  {  // * and !other: !a appended
    // "a" is covered by the wildcard and cannot be cut out of it, so it is excluded by a negation
    // added behind the existing patterns.
    KnownRecord wild = f.record({"*", "!other"}, "ssh-ed25519", 2);
    std::vector<Listed> l = {wild};
    auto plan = plan_host_key(l, change_for("a", key1, l), test_matcher, make);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->rewrites.size(), 1u);
    EXPECT_EQ(plan->rewrites[0].host_patterns, (std::vector<std::string>{"*", "!other", "!a"}));
  }
  {  // only negations remain: tombstoned
    // Without "a" the list would be {"!b"}, which can match no host.
    KnownRecord neg = f.record({"a", "!b"}, "ssh-ed25519", 2);
    std::vector<Listed> l = {neg};
    auto plan = plan_host_key(l, change_for("a", key1, l), test_matcher, make);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->tombstones, std::vector<RecordId>{neg.id});
  }
  {  // 16 patterns and still matching through a wildcard: the negation does not fit
    std::vector<std::string> p = {"*"};
    // "*" and h0 to h14 make 16 patterns. None of the h names matches "a", so none drops out, and
    // "!a" would be the seventeenth. The plan fails as a whole and does not leave the old key
    // valid for the host.
    for (int i = 0; i < 15; ++i) p.push_back("h" + std::to_string(i));
    KnownRecord full = f.record(p, "ssh-ed25519", 2);
    std::vector<Listed> l = {full};
    auto plan = plan_host_key(l, change_for("a", key1, l), test_matcher, make);
    EXPECT_EQ(plan.error(), VaultError::invalid("host_patterns"));
  }
  {  // a damaged record that applies blocks; one that does not is ignored
    DamagedRecord applies{f.next_id(), std::optional(std::vector<std::string>{"a"})};
    DamagedRecord other{f.next_id(), std::optional(std::vector<std::string>{"z"})};
    // Without patterns there is no telling whether the record covers the host, so it blocks as
    // well, but with a different error from the one whose patterns do match.
    DamagedRecord none{f.next_id(), std::optional<std::vector<std::string>>{}};
    EXPECT_EQ(plan_host_key({applies}, change_for("a", key1, {}), test_matcher, make).error(),
              VaultError::of(VaultError::Kind::newer_writer_required));
    EXPECT_TRUE(plan_host_key({other}, change_for("a", key1, {}), test_matcher, make));
    EXPECT_EQ(plan_host_key({none}, change_for("a", key1, {}), test_matcher, make).error(),
              VaultError::of(VaultError::Kind::document_invalid));
  }
}

TEST(KnownHostLookup, DistinctEntriesAndHostName) {
  Fixture f;
  auto key = blob("ssh-ed25519", 1);
  KnownRecord one = f.record({"web1"});
  KnownRecord twin = one;
  twin.id = f.next_id();
  twin.comment = "copy";
  KnownRecord ca = f.record({"ca-host"}, "ssh-ed25519", 1, KnownHostMarker::cert_authority);
  std::vector<Listed> listing = {one, twin, ca, DamagedRecord{f.next_id(), std::optional<std::vector<std::string>>{}}};
  // Four rows give two entries. twin differs from one only in id and comment and folds into it, ca
  // stays apart, and the damaged row gives none.
  auto entries = distinct_entries(listing);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(host_name_for_key(entries, key), "web1");

  struct Case {
    std::vector<std::string> patterns;
    std::optional<std::string> name;
  };
  // The name is the first pattern that can be read as a plain host name: hashed names, negations
  // and wildcards are passed over. "|1" lacks the second bar, so it is not a hashed name and is
  // returned as it stands. With no plain name left the answer is nullopt.
  const std::vector<Case> cases = {
      {{"|1|x", "plain"}, "plain"},
      {{"|1|x"}, std::nullopt},
      {{"|1"}, "|1"},
      {{"!bad", "web*", "good"}, "good"},
      {{"!only"}, std::nullopt},
      {{"h?st"}, std::nullopt},
  };
  for (const auto& c : cases) {
    KnownHostEntry e{c.patterns, KnownHostMarker::none, "ssh-ed25519", key};
    EXPECT_EQ(host_name_for_key({e}, key), c.name) << c.patterns[0];
  }
  EXPECT_EQ(host_name_for_key({}, key), std::nullopt);
}

TEST(HostBookErrors, TrustChangedIsARetryableConflict) {
  // The code is shared with other already_exists errors, so a caller that wants to single out this
  // case has to look at the key.
  auto c = to_coded(VaultError::of(VaultError::Kind::host_trust_changed));
  EXPECT_EQ(c.key, "core.host_trust_changed");
  EXPECT_EQ(c.code, ErrorCode::already_exists);
  EXPECT_TRUE(c.retryable);
  EXPECT_EQ(c.next_action.kind, NextAction::Kind::retry);
  auto s = to_coded(VaultError::of(VaultError::Kind::storage_failed));
  EXPECT_EQ(s.key, "core.local_io");
  EXPECT_EQ(to_coded(VaultError::invalid("name")).code, ErrorCode::invalid_input);
}

}  // namespace
}  // namespace korvane::core::hostbook::trust

namespace korvane::core::hostbook::trust {
namespace {

TEST(KnownHostsMatcher, FollowsTheOpenSshPatternRules) {
  auto m = known_hosts_matcher();
  struct Case {
    std::vector<std::string> patterns;
    const char* host;
    bool hit;
  } cases[] = {
      {{"*.example.com"}, "web.example.com", true},
      {{"*.example.com", "!db.example.com"}, "db.example.com", false},
      {{"[web]:2222"}, "[web]:2222", true},
      {{"web"}, "[web]:2222", false},
      {{"WEB"}, "web", true},
      {{"!*"}, "anything", false},
  };
  for (const auto& c : cases) {
    auto r = m(c.patterns, c.host);
    // Whether the patterns could be read comes first; the answer itself is in *r.
    ASSERT_TRUE(r) << c.host;
    EXPECT_EQ(*r, c.hit) << c.host;
  }
  // Tests the Expected and not a bool inside it: a returned "no match" would fail here, since an
  // error is required.
  EXPECT_FALSE(m({"|1|not-base64|x"}, "web"));  // unreadable hashed name: a damaged record
}

}  // namespace
}  // namespace korvane::core::hostbook::trust
