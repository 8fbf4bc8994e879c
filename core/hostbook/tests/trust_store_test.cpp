/*
 * Checks how host keys are recorded in a vault and found again. The tests pass a change to
 * record_host_key together with the entries the user was shown, then read the result back through
 * the listing, the number of journal files, the lookup by key and the host index. Records that the
 * API would not produce are written straight into the document inside a journal commit. The index
 * tests compare its answers with a scan of the whole listing, so the scan serves as the reference.
 */
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "core/hostbook/trust/trust_store.h"
#include "keys/known_hosts.h"
#include "testsupport/keys/hashed_host.h"
#include "vault/doc/records_access.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook::trust {
namespace {

using vault::records::KnownHostMarker;
using vault::records::KnownRecord;
namespace fs = std::filesystem;

// A negated hit ends the search with false wherever it stands in the list, so {"*.corp",
// "!bad.corp"} accepts x.corp and rejects bad.corp. An empty list, or one holding only negated
// patterns, matches nothing.
Expected<bool, VaultError> matcher(const std::vector<std::string>& patterns, std::string_view host) {
  bool positive = false;
  for (const auto& raw : patterns) {
    bool negated = raw.starts_with("!");
    std::string p = negated ? raw.substr(1) : raw;
    bool hit = fnmatch(p.c_str(), std::string(host).c_str(), FNM_CASEFOLD) == 0;
    if (hit && negated) return false;
    positive |= hit;
  }
  return positive;
}

// Builds a key in the SSH wire layout as far as the type name: a four-byte big-endian length, here
// 0 0 0 11, then the 11 characters and one tag byte. Two blobs differ only in that last byte, so
// equal tags mean equal keys.
vault::Bytes blob(std::uint8_t tag) {
  std::string type = "ssh-ed25519";
  vault::Bytes b = {0, 0, 0, static_cast<std::uint8_t>(type.size())};
  b.insert(b.end(), type.begin(), type.end());
  b.push_back(tag);
  return b;
}

struct TrustStoreTest : vault::test_access::VaultFixture {
  // Counts the regular files in the journal directory, which lets a test tell a call that
  // committed from one that found nothing to write.
  std::size_t journal_entries() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(s->journal_dir())) n += e.is_regular_file();
    return n;
  }
  KnownHostEntry entry(std::vector<std::string> patterns, std::uint8_t key) {
    return {std::move(patterns), KnownHostMarker::none, "ssh-ed25519", blob(key)};
  }
  // An empty `seen` says that the user was shown no matching record, as on first use. The time is
  // fixed, so the tests do not depend on the clock.
  HostKeyChange change(const std::string& host, KnownHostEntry e, std::vector<KnownHostEntry> seen = {}) {
    return {std::move(e), host, std::move(seen), false, 1700000000500, s->header().device_id};
  }
  // Leaves out the listed items that are not a KnownRecord, so the size counts readable records
  // only. A listing that fails as a whole throws from value() and fails the test.
  std::vector<KnownRecord> readable() {
    std::vector<KnownRecord> out;
    auto listing = list(s->vdoc()).value();
    for (auto& l : listing)
      if (auto* r = std::get_if<KnownRecord>(&l)) out.push_back(*r);
    return out;
  }
};

TEST_F(TrustStoreTest, FirstUseThenSameAgainWritesOnce) {
  auto first = record_host_key(*s, change("web1", entry({"web1"}, 1)), matcher);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(journal_entries(), 1u);
  auto records = readable();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "tofu");
  EXPECT_EQ(records[0].added_by, s->header().device_id);
  EXPECT_EQ(records[0].created_at, records[0].updated_at);

  // The key is already stored and was shown to the user, so the call succeeds without a commit and
  // the journal stays at one file.
  auto again = record_host_key(*s, change("web1", entry({"web1"}, 1), {entry({"web1"}, 1)}), matcher);
  ASSERT_TRUE(again);
  EXPECT_EQ(journal_entries(), 1u);
  EXPECT_EQ(lookup_host_name(*s, blob(1)).value(), "web1");
  // An unknown key is a successful lookup with no name, not an error.
  EXPECT_EQ(lookup_host_name(*s, blob(2)).value(), std::nullopt);
}

TEST_F(TrustStoreTest, NewKeyRetiresTheOldOneAndChangesAreRolledBack) {
  ASSERT_TRUE(record_host_key(*s, change("a", entry({"a", "b"}, 1)), matcher));
  // The whole document is captured, so the comparison after the refused change would also show a
  // partial write that the listing leaves out.
  std::string before = vault::test_access::deep(*s);
  // The user saw nothing, but a record matches now.
  auto raced = record_host_key(*s, change("a", entry({"a"}, 2)), matcher);
  EXPECT_EQ(raced.error(), VaultError::of(VaultError::Kind::host_trust_changed));
  EXPECT_EQ(vault::test_access::deep(*s), before);
  EXPECT_EQ(journal_entries(), 1u);

  // The same change passes once `seen` names the stored record. Only "a" gets the new key: the old
  // record is narrowed from {"a", "b"} to {"b"} and keeps key 1, and a second record holds {"a"}
  // with key 2. Both land in one commit, so the journal grows from 1 to 2.
  auto ok = record_host_key(*s, change("a", entry({"a"}, 2), {entry({"a", "b"}, 1)}), matcher);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(journal_entries(), 2u);
  auto records = readable();
  ASSERT_EQ(records.size(), 2u);
  // Keyed by patterns so that the checks do not depend on the order in which the two records are
  // listed.
  std::map<std::vector<std::string>, KnownRecord> by_patterns;
  for (auto& r : records) by_patterns[r.host_patterns] = r;
  ASSERT_TRUE(by_patterns.contains({"b"}));
  EXPECT_EQ(by_patterns[{"b"}].public_key, blob(1));
  ASSERT_TRUE(by_patterns.contains({"a"}));
  EXPECT_EQ(by_patterns[{"a"}].public_key, blob(2));
}

TEST_F(TrustStoreTest, TombstonedAndDamagedRecords) {
  ASSERT_TRUE(record_host_key(*s, change("a", entry({"a"}, 1)), matcher));
  // The old record covers nothing but "a", so no pattern is left to keep and it is retired whole
  // instead of narrowed.
  ASSERT_TRUE(record_host_key(*s, change("a", entry({"a"}, 2), {entry({"a"}, 1)}), matcher));
  auto records = readable();
  ASSERT_EQ(records.size(), 1u);  // the old one is tombstoned, not listed
  EXPECT_EQ(records[0].public_key, blob(2));
  std::size_t tombstones = s->vdoc().doc.root("tombstones").size();
  EXPECT_EQ(tombstones, 1u);

  // A record a newer version wrote, whose patterns apply, blocks the change.
  RecordId damaged = RecordId::make();
  // Written as a raw value, without put_record, because KnownRecord has no way to hold the marker
  // "someday".
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    vault::Value v = {{"id", damaged.to_string()}, {"host_patterns", {"c"}}, {"marker", "someday"}};
    auto m = vd.doc.root("known_hosts").child_map(damaged.to_string());
    if (!m) return vault::verr(VaultError::Kind::document_invalid);
    return vault::doc::write_value(*m, vault::doc::Json::object(), v);
  }));
  EXPECT_EQ(record_host_key(*s, change("c", entry({"c"}, 3)), matcher).error(),
            VaultError::of(VaultError::Kind::newer_writer_required));
  // The unreadable record names only "c", so a change for "d" still goes through.
  EXPECT_TRUE(record_host_key(*s, change("d", entry({"d"}, 3)), matcher));
  // Writing under a tombstoned id is refused.
  KnownRecord old = records[0];
  auto tomb_id = RecordId::parse(s->vdoc().doc.root("tombstones").keys()[0]).value();
  EXPECT_EQ(put_record(vault::test_access::inside(*s).vdoc, tomb_id, old).error(), VaultError::invalid("id"));
}

// A recorded key updates the kept index instead of reading every record
// again: after each change it holds what the document lists, in its order,
// and answers for hosts as a scan does.
TEST_F(TrustStoreTest, TheIndexFollowsRecordedKeys) {
  const auto real = known_hosts_matcher();
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    std::uint8_t tag = 100;
    // The tags run 100, 101, 102 in this order: the revoked wildcard, {"a", "b"} and {"c"}. The
    // steps below name the stored keys by these numbers, so a new record belongs at the end of the
    // list.
    for (std::vector<std::string> p : std::vector<std::vector<std::string>>{{"*.example"}, {"a", "b"}, {"c"}}) {
      KnownRecord rec;
      rec.id = RecordId::make();
      rec.host_patterns = p;
      rec.key_type = "ssh-ed25519";
      rec.public_key = blob(tag++);
      rec.source = "imported";
      if (p.front() == "*.example") rec.marker = KnownHostMarker::revoked;
      TRY(put_record(vd, rec.id, rec));
    }
    return {};
  }));
  // Reduces a listing to its ids in order, with a fixed word for an item that cannot be read, so
  // that two listings can be compared as plain strings.
  auto ids = [](const std::vector<Listed>& l) {
    std::vector<std::string> out;
    for (const auto& x : l)
      out.push_back(std::holds_alternative<KnownRecord>(x) ? std::get<KnownRecord>(x).id.to_string() : "damaged");
    return out;
  };
  // Answers for a host either through the index or by matching every listed record. Both keep
  // listing order, so comparing the results checks order as well as content.
  auto entries_for = [&](const std::string& host, bool indexed) {
    std::vector<KnownHostEntry> out;
    if (indexed) {
      const auto index = known_host_index(*s).value();
      for (const auto* r : records_for_host(*index, host, real)) out.push_back(vault::known_hosts::entry_of(*r));
      return out;
    }
    const auto listed = list(s->vdoc()).value();
    for (const auto& l : listed)
      if (const auto* r = std::get_if<KnownRecord>(&l); r && real(r->host_patterns, host).value_or(false))
        out.push_back(vault::known_hosts::entry_of(*r));
    return out;
  };
  // Kept before the first change, and held by a lookup through it: the holder's
  // copy stays as it was.
  auto held = known_host_index(*s).value();
  const auto held_ids = ids(held->listing);
  // An id after every one made now: the keys added after it go before it in the listing.
  auto add_late = [&] {
    return vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      KnownRecord late;
      // A version 7 id starts with a 48-bit millisecond time, and this one lies far beyond the
      // present, so it sorts behind ids made while the test runs.
      late.id = *RecordId::parse("7fffffff-ffff-7fff-bfff-ffffffffffff");
      late.host_patterns = {"late.example"};
      late.key_type = "ssh-ed25519";
      late.public_key = blob(99);
      late.source = "imported";
      return put_record(vd, late.id, late);
    });
  };
  // The wildcard revocation applies to the new hosts: the user was shown it too.
  auto revocation = entry({"*.example"}, 100);
  // entry() sets no marker, so it is added here to describe the stored revocation in full.
  revocation.marker = KnownHostMarker::revoked;
  // The steps build on each other and must keep their order: the last one replaces key 1 of
  // new.example, which the first one stored.
  const std::vector<std::pair<HostKeyChange, const char*>> steps = {
      {change("new.example", entry({"new.example"}, 1), {revocation}), "a new host beside a wildcard revocation"},
      {change("second.example", entry({"second.example"}, 5), {revocation}), "another new host, the index not held"},
      {change("a", entry({"a"}, 2), {entry({"a", "b"}, 100 + 1)}), "a listed record narrowed"},
      {change("c", entry({"c"}, 3), {entry({"c"}, 100 + 2)}), "a record retired"},
      {change("new.example", entry({"new.example"}, 4), {revocation, entry({"new.example"}, 1)}),
       "the new host's key replaced"},
  };
  for (const auto& [c, what] : steps) {
    // This commit does not pass through record_host_key, so the index kept from the step before is
    // behind the document when the narrowing starts.
    if (std::string_view(what) == "a listed record narrowed") ASSERT_TRUE(add_late());
    auto r = record_host_key(*s, c, real);
    ASSERT_TRUE(r) << what << ": " << r.error().display();
    // Taken from the storage directly, since known_host_index could read the document again and so
    // hide an index that the change failed to keep.
    const auto kept = s->derived<KnownHostIndex>();
    ASSERT_TRUE(kept) << what;
    EXPECT_EQ(kept->version, s->vdoc().doc.version_vector()) << what;
    const auto listed = list(s->vdoc()).value();
    EXPECT_EQ(ids(kept->listing), ids(listed)) << what;
    // Bounded by both sizes because a failed comparison of the ids above does not stop the test.
    for (std::size_t i = 0; i < listed.size() && i < kept->listing.size(); ++i)
      EXPECT_TRUE(std::get<KnownRecord>(kept->listing[i]) == std::get<KnownRecord>(listed[i])) << what << " " << i;
    // "x.example" is covered by the wildcard alone, and "b" checks what remains of the narrowed
    // record.
    for (const std::string host : {"a", "b", "c", "new.example", "second.example", "x.example", "late.example"})
      EXPECT_EQ(entries_for(host, true), entries_for(host, false)) << what << ": " << host;
    // Runs in the first step only, as `held` is dropped at its end. The 3 records are those
    // imported before any key was recorded.
    if (held) {
      EXPECT_EQ(ids(held->listing), held_ids) << what;
      EXPECT_EQ(held->listing.size(), 3u) << what;
      held.reset();  // the later changes find the index unshared
    }
  }
}

TEST_F(TrustStoreTest, UpperCaseKeyMakesTheListingInvalid) {
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    // The hexadecimal letters of the map key are upper case. This fails the listing as a whole,
    // unlike an unreadable record, which is listed as damaged beside the others.
    auto m = vd.doc.root("known_hosts").child_map("01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A5B");
    if (!m || !m->set("id", "x")) return vault::verr(VaultError::Kind::document_invalid);
    return {};
  }));
  EXPECT_EQ(list(s->vdoc()).error(), VaultError::of(VaultError::Kind::document_invalid));
}


// The index leaves out only records that cannot match: over every kind of
// pattern, it answers as a scan of every record with the real matcher does,
// and a commit makes it read the document again.
TEST_F(TrustStoreTest, HostIndexAnswersAsAFullScan) {
  const auto real = known_hosts_matcher();
  // One record for each kind of pattern: plain, mixed case, wildcard, negated, bracketed with a
  // port, hashed, single character, and a name given twice. A new kind of pattern needs a record
  // here and a host below.
  const std::vector<std::vector<std::string>> patterns = {
      {"web1"},          {"Web1", "web2"},        {"*.example"},      {"*.corp", "!bad.corp"},
      {"[web1]:2222"},   {keys::hashed_host_text("secret.example")}, {"db?"}, {"web1", "web1"}};
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    std::uint8_t tag = 1;
    for (const auto& p : patterns) {
      KnownRecord rec;
      rec.id = RecordId::make();
      rec.host_patterns = p;
      rec.key_type = "ssh-ed25519";
      rec.public_key = blob(tag++);
      rec.source = "imported";
      TRY(put_record(vd, rec.id, rec));
    }
    return {};
  }));
  // The reference answer. A match that yields no value counts as no match, as value_or(false)
  // says.
  auto scan = [&](const std::string& host) {
    std::vector<RecordId> out;
    const auto listing = list(s->vdoc()).value();
    for (const auto& l : listing)
      if (const auto* r = std::get_if<KnownRecord>(&l); r && real(r->host_patterns, host).value_or(false))
        out.push_back(r->id);
    return out;
  };
  auto indexed = [&](const std::string& host) {
    std::vector<RecordId> out;
    const auto index = known_host_index(*s).value();
    for (const auto* r : records_for_host(*index, host, real)) out.push_back(r->id);
    return out;
  };
  // Near misses stand beside the hits: bad.corp is negated, web1:2222 lacks the brackets, and db12
  // is one character too long for "db?".
  for (const std::string host : {"web1", "WEB1", "web2", "a.example", "x.corp", "bad.corp", "[web1]:2222", "web1:2222",
                                 "secret.example", "db1", "db12", "nothing"}) {
    EXPECT_EQ(indexed(host), scan(host)) << host;
  }
  // The three are {"web1"}, {"Web1", "web2"}, which matches without regard to case, and {"web1",
  // "web1"}.
  EXPECT_EQ(indexed("web1").size(), 3u);  // named twice in one record: found once
  EXPECT_EQ(indexed("secret.example").size(), 2u);  // the hashed name and "*.example"

  const auto before = known_host_index(*s).value();
  EXPECT_EQ(known_host_index(*s).value(), before);  // kept while the document stays
  ASSERT_TRUE(record_host_key(*s, change("new.host", entry({"new.host"}, 40)), matcher));
  // `before` still holds the old index, so a new one cannot appear at the same address and the
  // handles must differ.
  EXPECT_NE(known_host_index(*s).value(), before);
  EXPECT_EQ(indexed("new.host"), scan("new.host"));
  EXPECT_EQ(indexed("new.host").size(), 1u);
  EXPECT_EQ(lookup_host_name(*s, blob(40)).value(), "new.host");
}

}  // namespace
}  // namespace korvane::core::hostbook::trust
