// The kind, device and state read from single "keys" entries.
#include "vault/doc/key_records.h"

#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

struct KeyRecords : VaultFixture {
  const std::string device = "01890a5d-ac96-7b3c-9b2e-0c1d2e3f4a5c";
  // Writes the entry's members as given, straight through the document.
  RecordId put(const nlohmann::ordered_json& members) {
    auto id = RecordId::make();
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
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto t = vd.doc.root("tombstones").child_map(id.to_string());
      if (!t || !t->set("kind", "key")) return verr(K::document_invalid);
      return {};
    }));
  }
};

TEST_F(KeyRecords, InventoryKindsTable) {
  using IK = doc::InventoryKey;
  struct Case {
    const char* what;
    nlohmann::ordered_json members;
    std::optional<IK> expected;  // none: "the vault requires a newer writer"
  };
  const auto dev = *RecordId::parse(device);
  const Case cases[] = {
      {"software", {{"kind", "software"}}, IK{IK::Software{}}},
      {"software_public", {{"kind", "software_public"}, {"name", "x"}}, IK{IK::Software{}}},
      {"security_key", {{"kind", "security_key"}}, IK{IK::SecurityKey{}}},
      {"security_key_public", {{"kind", "security_key_public"}}, IK{IK::SecurityKey{}}},
      {"hardware active", {{"kind", "hardware"}, {"state", "active"}, {"device_id", device}}, IK{IK::Hardware{records::KeyState::active, dev}}},
      {"hardware invalidated", {{"kind", "hardware"}, {"state", "invalidated"}, {"device_id", device}, {"extra", 1}},
       IK{IK::Hardware{records::KeyState::invalidated, dev}}},
      {"hardware without device", {{"kind", "hardware"}, {"state", "invalidated"}}, std::nullopt},
      {"hardware with upper-case device", {{"kind", "hardware"}, {"state", "active"}, {"device_id", "01890A5D-AC96-7B3C-9B2E-0C1D2E3F4A5C"}}, std::nullopt},
      {"hardware with version 4 device", {{"kind", "hardware"}, {"state", "active"}, {"device_id", "01890a5d-ac96-4b3c-9b2e-0c1d2e3f4a5c"}}, std::nullopt},
      {"hardware state revoked", {{"kind", "hardware"}, {"state", "revoked"}, {"device_id", device}}, std::nullopt},
      {"Hardware", {{"kind", "Hardware"}, {"state", "active"}, {"device_id", device}}, std::nullopt},
      {"kind a number", {{"kind", 3}}, std::nullopt},
      {"no kind", {{"name", "n"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = put(c.members);
    auto r = doc::get_inventory_key(s->vdoc(), id);
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, K::newer_writer_required);
    }
  }
}

TEST_F(KeyRecords, KindAndRow) {
  auto id = put({{"kind", "future_kind"}, {"device_id", nullptr}});
  EXPECT_EQ(doc::read_key_kind(s->vdoc(), id).value(), std::optional<std::string>("future_kind"));
  EXPECT_EQ(doc::read_key_row(s->vdoc(), id.to_string()).value(),
            (std::optional<doc::KeyRow>(doc::KeyRow{"future_kind", std::nullopt})));
  auto hw = put({{"kind", "hardware"}, {"device_id", "any text"}});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), hw.to_string())->value().device_id, "any text");
  auto bad = put({{"kind", "software"}, {"device_id", 5}});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), bad.to_string()).error().kind, K::newer_writer_required);
  auto none = put({{"name", "x"}});
  EXPECT_EQ(doc::read_key_kind(s->vdoc(), none).error().kind, K::newer_writer_required);
  EXPECT_EQ(doc::read_key_row(s->vdoc(), none.to_string()).error().kind, K::newer_writer_required);
}

// A deleted key is gone for the inventory, still there for membership.
TEST_F(KeyRecords, TombstonesAndAbsentKeys) {
  auto id = put({{"kind", "hardware"}, {"state", "active"}, {"device_id", device}});
  tombstone(id);
  EXPECT_EQ(doc::get_inventory_key(s->vdoc(), id).value(), std::optional<doc::InventoryKey>{});
  EXPECT_EQ(doc::read_key_kind(s->vdoc(), id).value(), std::optional<std::string>{});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), id.to_string())->value(), (doc::KeyRow{"hardware", device}));
  auto absent = RecordId::make();
  EXPECT_EQ(doc::get_inventory_key(s->vdoc(), absent).value(), std::optional<doc::InventoryKey>{});
  EXPECT_EQ(doc::read_key_kind(s->vdoc(), absent).value(), std::optional<std::string>{});
  EXPECT_EQ(doc::read_key_row(s->vdoc(), "not an id").value(), std::optional<doc::KeyRow>{});
}

TEST_F(KeyRecords, EntriesThatAreNoMap) {
  auto id = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("keys").set(id.to_string(), "plain")) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(doc::get_inventory_key(s->vdoc(), id).error().kind, K::document_invalid);
  EXPECT_EQ(doc::read_key_kind(s->vdoc(), id).error().kind, K::document_invalid);
  EXPECT_EQ(doc::read_key_row(s->vdoc(), id.to_string()).error().kind, K::document_invalid);
  auto text = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("keys").child_text(text.to_string())) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(doc::read_key_kind(s->vdoc(), text).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault::test_access
