// Device rows, this device's identity signature, removals with the local
// removed set, pins and the member list, and the tombstone purge, on a real
// vault folder.
#include <gtest/gtest.h>

#include "sync/membership/device_key_rows.h"
#include "sync/membership/device_rows.h"
#include "sync/tests/oracle.h"
#include "vault/doc/records_access.h"
#include "vault/doc/roots.h"
#include "vault/storage/local_store_object.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;
using vault::crdt::Value;

// Drives the device-row functions against a vault that the fixture opens, and checks their effect
// on the document and on the local store. put_row and direct journal commits play the part of
// other devices or of a merge, writing raw fields that the functions under test then have to read.
// Many tests note current_seq before a call and compare it afterwards: an unchanged number shows
// that the call wrote no journal entry. Timestamps are passed in as plain numbers, so the expected
// values are exact.
struct Rows : ta::VaultFixture {
  using Fields = std::vector<std::pair<std::string, Value>>;
  // A row as another device's change brings it.
  void put_row(const std::string& key, const Fields& fields) {
    // One commit for the whole row, so a field that cannot be set fails the commit with "invalid
    // document". The ASSERT below ends just this helper; the calling test goes on.
    auto r = vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
      auto row = vd.doc.root(vault::doc::roots::devices).child_map(key);
      if (!row) return verr(K::document_invalid);
      for (const auto& [k, v] : fields)
        if (!row->set(k, v)) return verr(K::document_invalid);
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The two keys differ by one in their fill byte, so a mix-up of signing and exchange key would
  // show. The order matters: tests replace enrolled_via through index 3. A key_size other than 32
  // makes a row with unusable keys.
  Fields member_fields(std::uint8_t fill, std::size_t key_size = 32) {
    return {{"sign_public_key", Bytes(key_size, fill)}, {"kex_public_key", Bytes(key_size, fill + 1)},
            {"created_at", std::int64_t{1700000000100}}, {"enrolled_via", "password"}};
  }
  // Reads the stored value itself, without the parsing of read_device_rows, and gives an empty
  // Value when there is no such row.
  Value field_of(const RecordId& id, std::string_view name) {
    auto row = s->vdoc().doc.root(vault::doc::roots::devices).get_map(id.to_string());
    if (!row) return {};
    return row->get(name).value;
  }
};

// Other spellings of an id, upper case or in braces, must add no rows of their own. A missing sign
// key or a created_at of the wrong type drops the row, while a missing created_at is tolerated.
TEST_F(Rows, ReadingPassesOverEntriesThatAreNotRows) {
  const RecordId other = test::id_from(3);
  std::string upper = other.to_string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  put_row(other.to_string(), member_fields(1));
  put_row(upper, member_fields(2));
  put_row("{" + test::id_from(4).to_string() + "}", member_fields(2));
  put_row(test::id_from(5).to_string(), {{"kex_public_key", Bytes(32, 1)}});  // no sign key
  // No created_at at all: the row is kept and the time reads as 0, unlike the text value in the
  // next row, which makes the row invalid.
  put_row(test::id_from(6).to_string(), {{"sign_public_key", Bytes(32, 1)}, {"kex_public_key", Bytes(32, 1)}});
  put_row(test::id_from(7).to_string(), {{"sign_public_key", Bytes(32, 1)}, {"kex_public_key", Bytes(32, 1)},
                                         {"created_at", "yesterday"}});
  put_row(test::id_from(8).to_string(), {{"sign_public_key", Bytes(32, 1)}, {"kex_public_key", Bytes(32, 1)},
                                         {"removed_at", nullptr}});
  const auto rows = read_device_rows(s->vdoc());
  std::vector<RecordId> ids;
  for (const auto& [id, row] : rows) ids.push_back(id);
  // This device (the founder), 3, 6 and 8: in id order.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows.contains(s->keys().device_id));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // The time from member_fields, 100 ms after the founder's own row, so the two rows cannot be
  // confused.
  EXPECT_EQ(rows.at(other).created_at, 1700000000100);
  EXPECT_EQ(rows.at(test::id_from(6)).created_at, 0);
  EXPECT_FALSE(rows.at(test::id_from(8)).removed_at);  // null reads as none
  EXPECT_EQ(rows.at(s->keys().device_id).enrolled_via, "founder");
}

TEST_F(Rows, TheFoundersRowIsSignedOnceAndTheSignatureVerifies) {
  // The fixture's founder row starts without a signature, so the one checked below must come from
  // the call that follows.
  ASSERT_FALSE(read_device_rows(s->vdoc()).at(s->keys().device_id).identity_sig);
  ASSERT_TRUE(sign_own_device_row(*s));
  const auto row = read_device_rows(s->vdoc()).at(s->keys().device_id);
  ASSERT_TRUE(row.identity_sig);
  // Checked before the copies below, because std::copy takes its count from the source and the
  // target does not grow.
  ASSERT_EQ(row.identity_sig->size(), 64u);
  // The identity is rebuilt from the row's fields alone, as another device would see them. The
  // check then shows that the signature fits the stored keys and time together with the vault and
  // device id.
  DeviceIdentity id;
  std::copy(row.sign_public_key.begin(), row.sign_public_key.end(), id.sign_public_key.begin());
  std::copy(row.kex_public_key.begin(), row.kex_public_key.end(), id.kex_public_key.begin());
  std::copy(row.identity_sig->begin(), row.identity_sig->end(), id.signature.begin());
  id.created_at = row.created_at;
  EXPECT_EQ(id.created_at, 1700000000000);
  EXPECT_TRUE(vault::devices::check_identity(id, ta::kVaultId, s->keys().device_id));
  auto built = build_identity(*s);
  ASSERT_TRUE(built);
  // Building the identity again yields the very signature stored in the row, so signing is
  // repeatable for unchanged input.
  EXPECT_EQ(built->signature, id.signature);
  // A second run writes nothing.
  const auto seq = s->current_seq();
  ASSERT_TRUE(sign_own_device_row(*s));
  EXPECT_EQ(s->current_seq(), seq);
}

TEST_F(Rows, SigningLeavesAReadOnlyDocumentAndRefusesAMissingRow) {
  // An outdated writer may not change the document. Signing then reports success and leaves the
  // row unsigned, so callers need no special case.
  ta::inside(*s).vdoc.writer_outdated = true;
  ASSERT_TRUE(sign_own_device_row(*s));
  EXPECT_FALSE(read_device_rows(s->vdoc()).at(s->keys().device_id).identity_sig);
  // Lifted again so that the removal of the row and the second signing attempt are not stopped by
  // the read-only state.
  ta::inside(*s).vdoc.writer_outdated = false;
  // This device without a row: "invalid document", and nothing written.
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root(vault::doc::roots::devices).remove(s->keys().device_id.to_string())) return verr(K::document_invalid);
    return {};
  }));
  const auto seq = s->current_seq();
  auto r = sign_own_device_row(*s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::document_invalid);
  // The failed call left no journal entry behind; in particular it did not create a new row just
  // to hold a signature.
  EXPECT_EQ(s->current_seq(), seq);
}

TEST_F(Rows, RemovalKeepsTheFirstMarkAndIsReappliedAfterAMerge) {
  const RecordId other = test::id_from(3);
  put_row(other.to_string(), member_fields(1));
  // A device cannot remove itself, and an id without a row is refused with the same error.
  EXPECT_EQ(remove_device(*s, s->keys().device_id, 5).error(), VaultError::invalid("device"));
  EXPECT_EQ(remove_device(*s, test::id_from(9), 5).error(), VaultError::invalid("device"));
  ASSERT_TRUE(remove_device(*s, other, 1000));
  ASSERT_TRUE(remove_device(*s, other, 2000));
  // The second call with 2000 succeeded but changed nothing: the first removal time stands.
  EXPECT_EQ(field_of(other, "removed_at"), Value(std::int64_t{1000}));
  EXPECT_EQ(field_of(other, "removed_by"), Value(s->keys().device_id.to_string()));
  // The removal is also kept in a local set outside the shared document. That set is what lets the
  // mark be restored when a merge loses it.
  auto set = load_removed_devices(*s);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, RemovedSet{other});
  // Nothing to re-apply while the marks stand: no journal entry.
  auto seq = s->current_seq();
  EXPECT_EQ(apply_local_removals(*s, 3000), std::size_t{0});
  EXPECT_EQ(s->current_seq(), seq);
  // A merge with an older copy brought the row back unmarked.
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    // Both marks are taken away and the rest of the row stays, which makes the device look like a
    // member again to anyone reading the document.
    auto row = vd.doc.root(vault::doc::roots::devices).child_map(other.to_string());
    if (!row || !row->remove("removed_at") || !row->remove("removed_by")) return verr(K::document_invalid);
    return {};
  }));
  // The return value counts the rows marked again. The local set holds ids without times, so the
  // new mark carries 3000, the time of this call, and not the original 1000.
  EXPECT_EQ(apply_local_removals(*s, 3000), std::size_t{1});
  EXPECT_EQ(field_of(other, "removed_at"), Value(std::int64_t{3000}));
  seq = s->current_seq();
  // The row is marked again, so another pass finds nothing to do and 3000 stays.
  EXPECT_EQ(apply_local_removals(*s, 4000), std::size_t{0});
  EXPECT_EQ(s->current_seq(), seq);
  // And it survives a reopen.
  auto again = reopen();
  ASSERT_TRUE(again);
  s = std::move(*again);
  EXPECT_EQ(read_device_rows(s->vdoc()).at(other).removed_at, 3000);
}

// A damaged set must not block the vault, so it reads as empty. The old value is not thrown away:
// the first real addition moves it to a key of its own.
TEST_F(Rows, ADamagedRemovedSetReadsEmptyButIsKeptAside) {
  auto store = vault::storage::local_store::load(*s);
  ASSERT_TRUE(store);
  (*store)["removed_devices"] = vault::Value::array({"not an id"});
  ASSERT_TRUE(vault::storage::local_store::save(*s, *store));
  auto set = load_removed_devices(*s);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->empty());
  // Only this device's own id: nothing to add, nothing written.
  ASSERT_TRUE(add_removed_devices(*s, {s->keys().device_id}));
  EXPECT_EQ((*vault::storage::local_store::load(*s))["removed_devices"], vault::Value::array({"not an id"}));
  ASSERT_TRUE(add_removed_devices(*s, {test::id_from(3)}));
  auto after = vault::storage::local_store::load(*s);
  ASSERT_TRUE(after);
  // The new set starts from empty and holds just the added id; nothing from the damaged list is
  // carried over.
  EXPECT_EQ((*after)["removed_devices"], vault::Value::array({test::id_from(3).to_string()}));
  EXPECT_EQ((*after)["removed_devices.damaged"], vault::Value::array({"not an id"}));
}

TEST_F(Rows, MembersUsePinsAndFlags) {
  const RecordId pinned = test::id_from(3), short_keys = test::id_from(4), qr = test::id_from(5),
                 locally_removed = test::id_from(6);
  put_row(pinned.to_string(), member_fields(1));
  // Keys of 31 bytes instead of 32: the member list leaves this row out.
  put_row(short_keys.to_string(), member_fields(2, 31));
  auto qr_fields = member_fields(3);
  // Index 3 is enrolled_via in member_fields. With "qr" and no confirmed_at the member counts as
  // unconfirmed, whereas "password" needs no such confirmation.
  qr_fields[3] = {"enrolled_via", "qr"};
  put_row(qr.to_string(), qr_fields);
  put_row(locally_removed.to_string(), member_fields(4));
  // The pinned keys are filled with 9 and 10 while the row has 1 and 2, so the first byte tells
  // which source was used.
  ASSERT_TRUE(save_device_pins(*s, {{pinned, {Bytes(32, 9), Bytes(32, 10)}}}));
  // This row has no removed_at. The member is reported as removed on the strength of the local set
  // alone.
  ASSERT_TRUE(add_removed_devices(*s, {locally_removed}));
  auto members = list_members(*s);
  ASSERT_TRUE(members);
  std::map<RecordId, MemberEntry> by_id;
  for (const auto& m : *members) by_id[m.id] = m;
  EXPECT_FALSE(by_id.contains(short_keys));
  ASSERT_TRUE(by_id.contains(pinned));
  EXPECT_EQ(by_id[pinned].sign_public_key[0], 9);  // the pin, not the row
  EXPECT_TRUE(by_id[pinned].confirmed);             // "password" without confirmed_at
  EXPECT_FALSE(by_id[qr].confirmed);
  EXPECT_TRUE(by_id[locally_removed].removed);
  EXPECT_FALSE(by_id[s->keys().device_id].removed);
  // A damaged pin map reads as no pins.
  auto store = *vault::storage::local_store::load(*s);
  // The arrays have one element instead of 32, and 256 does not fit in a byte.
  store["device_pins"][pinned.to_string()] = vault::Value::array({vault::Value::array({1}), vault::Value::array({256})});
  ASSERT_TRUE(vault::storage::local_store::save(*s, store));
  auto pins = load_device_pins(*s);
  ASSERT_TRUE(pins);
  EXPECT_TRUE(pins->empty());
}

// The limit is exclusive. With the clock at deleted plus the retention time, the first tombstone
// is one millisecond past it and goes, while the second is exactly at it and stays.
TEST_F(Rows, TombstonesGoAfter180Days) {
  const std::int64_t deleted = 1700000000000;
  const RecordId old_one = test::id_from(3), young = test::id_from(4), odd = test::id_from(5);
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(vault::doc::put_tombstone(vd, vault::doc::roots::hosts, "host", old_one, deleted - 1, s->keys().device_id));
    TRY(vault::doc::put_tombstone(vd, vault::doc::roots::hosts, "host", young, deleted, s->keys().device_id));
    auto t = vd.doc.root(vault::doc::roots::tombstones).child_map(odd.to_string());
    // The time of this tombstone cannot be read, so its age is unknown and it is kept.
    if (!t || !t->set("deleted_at", "long ago")) return verr(K::document_invalid);
    return {};
  }));
  auto purged = purge_tombstones(*s, deleted + kTombstoneRetentionMs);
  ASSERT_TRUE(purged);
  EXPECT_EQ(*purged, 1u);
  auto keys = s->vdoc().doc.root(vault::doc::roots::tombstones).keys();
  // The young and the unreadable tombstone are left; had the comparison included the limit itself,
  // the young one would be missing here.
  EXPECT_EQ(keys, (std::vector<std::string>{young.to_string(), odd.to_string()}));
  ta::inside(*s).vdoc.writer_outdated = true;
  s->set_closed(true);
  // With the largest possible clock value the young tombstone would be due, so a result of 0 shows
  // that the vault's state stopped the purge.
  EXPECT_EQ(purge_tombstones(*s, INT64_MAX), std::size_t{0});
}

}  // namespace
}  // namespace korvane::sync::membership

namespace korvane::sync::membership {
namespace {

TEST_F(Rows, RenamingAndRefreshingRows) {
  const RecordId self = s->keys().device_id, other = test::id_from(3);
  put_row(other.to_string(), member_fields(1));
  // Padding is refused here and not trimmed, and so is a name of 65 characters. An id without a
  // row is reported as "id", so the caller can tell the two apart.
  EXPECT_EQ(set_device_name(*s, self, " padded", 5).error(), VaultError::invalid("name"));
  EXPECT_EQ(set_device_name(*s, self, std::string(65, 'a'), 5).error(), VaultError::invalid("name"));
  EXPECT_EQ(set_device_name(*s, test::id_from(9), "x", 5).error(), VaultError::invalid("id"));
  ASSERT_TRUE(set_device_name(*s, other, "Phone", 1700000000500));
  EXPECT_EQ((*read_device_entry(*s, other))->name, "Phone");
  // The same name again writes nothing.
  auto seq = s->current_seq();
  ASSERT_TRUE(set_device_name(*s, other, "Phone", 1700000000600));
  EXPECT_EQ(s->current_seq(), seq);
  // Still the time of the first call, 500 and not 600: an unchanged name does not refresh
  // updated_at.
  EXPECT_EQ((*read_device_entry(*s, other))->updated_at, 1700000000500);
  ASSERT_TRUE(remove_device(*s, other, 7));
  // A removed device keeps the name it had; the error names the field that stands in the way.
  EXPECT_EQ(set_device_name(*s, other, "Tablet", 8).error(), VaultError::invalid("removed_at"));

  // This device's row was made as "Linux"; a row still called "Desktop" since
  // it was made takes the hint's name, and a wrong platform is corrected.
  ASSERT_TRUE(set_device_name(*s, self, "Desktop", 1700000000000));
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto row = vd.doc.root(vault::doc::roots::devices).get_map(self.to_string());
    // updated_at is set to the row's creation time, the sign that nobody has renamed it since. The
    // wrong platform goes in with the same commit.
    if (!row || !row->set("platform", "windows") || !row->set("updated_at", std::int64_t{1700000000000}))
      return verr(K::document_invalid);
    return {};
  }));
  ASSERT_TRUE(refresh_own_device(*s, {"Workstation", "linux"}, 1600000000000));  // a clock behind the row
  auto e = *read_device_entry(*s, self);
  EXPECT_EQ(e->name, "Workstation");
  EXPECT_EQ(e->platform, "linux");
  // The given clock is older than the row's 1700000000000, so the new stamp is the old one plus 1.
  // updated_at thus moves forward even when a device's clock runs behind.
  EXPECT_EQ(e->updated_at, 1700000000001);
  // Once renamed it keeps its name; nothing to change writes nothing.
  seq = s->current_seq();
  ASSERT_TRUE(refresh_own_device(*s, {"Other", "linux"}, 1700000009000));
  // The hint "Other" is ignored and the platform already matches, so neither field differs and no
  // commit is made.
  EXPECT_EQ(s->current_seq(), seq);
  // A field of another kind was written by a newer version.
  put_row(test::id_from(4).to_string(), {{"name", std::int64_t{3}}});
  EXPECT_EQ(read_device_entry(*s, test::id_from(4)).error().kind, K::newer_writer_required);
}

// A row named by the platform's label ("Linux": the computer had no name,
// or an earlier version named every row so at each start) takes the
// computer's name once it has one; a name the user chose stays.
TEST_F(Rows, ARowNamedByItsPlatformTakesTheComputersName) {
  const RecordId self = s->keys().device_id;
  auto e = *read_device_entry(*s, self);
  ASSERT_EQ(e->name, "Linux");
  auto seq = s->current_seq();
  ASSERT_TRUE(refresh_own_device(*s, {"Linux", "linux"}, 1800000000000));
  EXPECT_EQ(s->current_seq(), seq) << "no name yet: nothing to write";
  // Touched since it was made, as every start of an earlier version did.
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    // Now updated_at no longer equals the creation time, so the name has to be recognised as the
    // platform's label and not by the row being untouched.
    auto row = vd.doc.root(vault::doc::roots::devices).get_map(self.to_string());
    if (!row || !row->set("updated_at", std::int64_t{1750000000000})) return verr(K::document_invalid);
    return {};
  }));
  ASSERT_TRUE(refresh_own_device(*s, {"  desk-a\t", "linux"}, 1800000000000));
  e = *read_device_entry(*s, self);
  // The hint is trimmed of spaces and the tab, whereas set_device_name refuses a padded name.
  EXPECT_EQ(e->name, "desk-a");
  // The clock is ahead of the row's 1750000000000 this time, so it is taken as it is.
  EXPECT_EQ(e->updated_at, 1800000000000);
  // A name of the user's own stays, whatever the computer is called.
  ASSERT_TRUE(set_device_name(*s, self, "work laptop", 1800000001000));
  ASSERT_TRUE(refresh_own_device(*s, {"desk-b", "linux"}, 1800000002000));
  EXPECT_EQ((*read_device_entry(*s, self))->name, "work laptop");
}

// A name held as a number is refused with its own error kind and not replaced by a default, so
// that an older program does not overwrite what it cannot read.
TEST_F(Rows, ARowFieldOfANewerWriterIsRefused) {
  put_row(test::id_from(4).to_string(), {{"name", std::int64_t{3}}});
  EXPECT_EQ(read_device_entry(*s, test::id_from(4)).error().kind, K::newer_writer_required);
}

}  // namespace
}  // namespace korvane::sync::membership


namespace korvane::sync::membership {
namespace {

TEST_F(Rows, EmptinessAndDeviceKeyRows) {
  // Settings and this device's row alone: empty; one tombstoned host too.
  EXPECT_TRUE(*is_vault_empty(*s));
  // One live record is enough to make the vault count as in use. Once it is tombstoned below, the
  // vault is empty again although the entry's id is still known.
  ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value(test::id_from(8).to_string(), "gone")));
  EXPECT_FALSE(*is_vault_empty(*s));
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    return vault::doc::put_tombstone(vd, vault::doc::roots::hosts, "host", test::id_from(8), 1, s->keys().device_id);
  }));
  EXPECT_TRUE(*is_vault_empty(*s));

  const RecordId qr = test::id_from(3), odd = test::id_from(4);
  auto qr_fields = member_fields(1);
  qr_fields[3] = {"enrolled_via", "qr"};
  qr_fields.push_back({"platform", "Linux"});
  put_row(qr.to_string(), qr_fields);
  // The row names no enrolled_via; it reads as "founder" below and therefore counts as confirmed.
  put_row(odd.to_string(), {{"sign_public_key", Bytes(32, 1)}, {"kex_public_key", Bytes(32, 1)}});
  // Hardware keys: one of qr's under a canonical id, one under another key, one tombstoned.
  const std::string self = s->keys().device_id.to_string();
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto keys = vd.doc.root(vault::doc::roots::keys);
    // Three owners, one key each: qr under a proper id, this device under a key that is no id, and
    // odd under an id tombstoned in the same commit.
    for (auto [key, owner] : {std::pair{test::id_from(10).to_string(), qr.to_string()},
                              std::pair{std::string("not-an-id"), self},
                              std::pair{test::id_from(11).to_string(), odd.to_string()}}) {
      auto k = keys.child_map(key);
      if (!k || !k->set("kind", "hardware") || !k->set("device_id", owner)) return verr(K::document_invalid);
    }
    return vault::doc::put_tombstone(vd, vault::doc::roots::keys, "key", test::id_from(11), 1, s->keys().device_id);
  }));
  EXPECT_FALSE(*is_vault_empty(*s));
  auto rows = device_key_rows(*s);
  ASSERT_TRUE(rows);
  std::map<RecordId, DeviceKeyRow> by;
  for (const auto& r : *rows) by[r.id] = r;
  EXPECT_FALSE(by[qr].confirmed);
  // Platform names are compared exactly: "linux" in lower case gives 0, as this device's row shows
  // below, and "Linux" falls to 255.
  EXPECT_EQ(by[qr].platform, 255);  // "Linux" is not a platform name
  EXPECT_TRUE(by[qr].has_hardware_keys);
  EXPECT_EQ(by[odd].enrolled_via, "founder");
  EXPECT_TRUE(by[odd].confirmed);
  EXPECT_FALSE(by[odd].has_hardware_keys);  // its key is tombstoned
  EXPECT_TRUE(by[s->keys().device_id].is_this_device);
  EXPECT_TRUE(by[s->keys().device_id].has_hardware_keys);  // counted under any key
  EXPECT_EQ(by[s->keys().device_id].platform, 0);
  // Returned ids must be parsable, and "not-an-id" is not. The flag above merely tells that some
  // hardware key names this device, so the two can differ.
  EXPECT_TRUE(device_hardware_keys(*s, s->keys().device_id)->empty());  // but not returned
  EXPECT_EQ(*device_hardware_keys(*s, qr), std::vector<RecordId>{test::id_from(10)});
}

}  // namespace
}  // namespace korvane::sync::membership
