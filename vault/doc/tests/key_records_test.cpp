// The kind and device read from single "keys" entries.
#include "vault/doc/key_records.h"

#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

// Every write goes through a journal commit on the fixture's store, and the tests then read back
// from s->vdoc(). That lets them store members that no record type would produce, such as a number
// as the device id.
struct KeyRecords : VaultFixture {
  const std::string device = "01890a5d-ac96-7b3c-9b2e-0c1d2e3f4a5c";
  // Writes the entry's members as given, straight through the document.
  RecordId put(const nlohmann::ordered_json& members) {
    // Each call takes a new id, so a test can put several entries without one overwriting another.
    auto id = RecordId::make();
    // EXPECT rather than ASSERT: the fatal macros return without a value and so cannot be used in
    // a function that returns an id.
    EXPECT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto m = vd.doc.root("keys").child_map(id.to_string());
      if (!m) return verr(K::document_invalid);
      for (auto& [k, v] : members.items()) {
        auto plain = crdt::from_json(v);
        if (!plain || !m->set(k, *plain)) return verr(K::document_invalid);
      }
      return {};
    }));
    return id;
  }
  void tombstone(const RecordId& id) {
    // A fatal failure here leaves only this helper; the calling test would go on.
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto t = vd.doc.root("tombstones").child_map(id.to_string());
      if (!t || !t->set("kind", "key")) return verr(K::document_invalid);
      return {};
    }));
  }
};

TEST_F(KeyRecords, KindAndRow) {
  // An unknown kind is handed back as text, not refused, and a null device reads as no device.
  auto id = put({{"kind", "future_kind"}, {"device_id", nullptr}});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), id.to_string()).value(),
            (std::optional<doc::KeyRow>(doc::KeyRow{"future_kind", std::nullopt})));
  // The device id is not parsed as a record id; whatever text is stored comes back unchanged.
  auto hw = put({{"kind", "hardware"}, {"device_id", "any text"}});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), hw.to_string())->value().device_id, "any text");
  // A device of the wrong type is reported as the work of a newer writer, not as an invalid
  // document.
  auto bad = put({{"kind", "software"}, {"device_id", 5}});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), bad.to_string()).error().kind, K::newer_writer_required);
  // An entry without a kind gets that same error.
  auto none = put({{"name", "x"}});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), none.to_string()).error().kind, K::newer_writer_required);
}

// A deleted key whose data is still there is read for membership.
TEST_F(KeyRecords, TombstonesAndAbsentKeys) {
  auto id = put({{"kind", "hardware"}, {"state", "active"}, {"device_id", device}});
  tombstone(id);
  // The tombstone sits in another root and leaves the entry in "keys" untouched, so the row still
  // reads in full.
  EXPECT_EQ(doc::read_key_row(s->vdoc(), id.to_string())->value(), (doc::KeyRow{"hardware", device}));
  // An absent key is a success holding an empty optional, and so is text that could never be an
  // id. Callers must check the optional as well as the result.
  EXPECT_EQ(doc::read_key_row(s->vdoc(), RecordId::make().to_string()).value(), std::optional<doc::KeyRow>{});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), "not an id").value(), std::optional<doc::KeyRow>{});
}

TEST_F(KeyRecords, EntriesThatAreNoMap) {
  auto id = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("keys").set(id.to_string(), "plain")) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(doc::read_key_row(s->vdoc(), id.to_string()).error().kind, K::document_invalid);
  // A text container is not a map either, so it fails just as the plain string does.
  auto text = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("keys").child_text(text.to_string())) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(doc::read_key_row(s->vdoc(), text.to_string()).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault::test_access
