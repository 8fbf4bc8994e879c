// Registering this device's hardware keys: the boundary values, the same
// registration twice, and a reference left behind by a deleted key.
#include <gtest/gtest.h>

#include "vault/inventory/hardware_keys.h"
#include "vault/inventory/key_inventory.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::inventory {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;
using records::ConfirmPolicy;
using records::HardwareBackend;

// Registrations made through add() share one ECDSA public key, so two calls differ only in
// reference, policy or name and the outcome can be put down to those.
struct HardwareKeys : VaultFixture {
  kts::TempDir keydir;
  Bytes blob;
  void SetUp() override {
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
    blob = make_key(keydir, "hw", "ecdsa").blob;
  }
  VaultResult<RecordId> add(std::string_view ref, ConfirmPolicy policy = ConfirmPolicy::every_use(),
                            std::string_view name = "tpm key") {
    return add_hardware_key(*s, name, blob, HardwareBackend::tpm2, policy, ref, 100);
  }
};

// The limits are tried on both sides: references of 64 and 65 bytes, timed policies of 29 and 30
// and of 3600 and 3601 seconds. A refusal must name the field at fault and leave the journal
// sequence where it was.
TEST_F(HardwareKeys, BoundaryValuesAreRefusedBeforeAnythingIsWritten) {
  // Each row has its own reference, since one already registered with another policy would be
  // refused for that and hide the value under test.
  struct Case {
    std::string label;
    std::string ref;
    ConfirmPolicy policy;
    std::string name;
    std::optional<std::string> field;  // none: accepted
  } cases[] = {
      {"empty reference", "", ConfirmPolicy::every_use(), "a", "reference"},
      {"one byte", "r", ConfirmPolicy::every_use(), "b", std::nullopt},
      {"64 bytes", std::string(64, 'x'), ConfirmPolicy::every_use(), "c", std::nullopt},
      {"65 bytes", std::string(65, 'y'), ConfirmPolicy::every_use(), "d", "reference"},
      {"29 s", "t29", ConfirmPolicy::timed(29), "e", "confirm_policy"},
      {"30 s", "t30", ConfirmPolicy::timed(30), "f", std::nullopt},
      {"3600 s", "t3600", ConfirmPolicy::timed(3600), "g", std::nullopt},
      {"3601 s", "t3601", ConfirmPolicy::timed(3601), "h", "confirm_policy"},
      {"129 characters", "n129", ConfirmPolicy::every_use(), std::string(129, 'n'), "name"},
  };
  for (const auto& c : cases) {
    // Read again in each round, because accepted rows move the sequence on.
    const auto before = s->current_seq();
    auto r = add(c.ref, c.policy, c.name);
    if (!c.field) {
      EXPECT_TRUE(r) << c.label;
      continue;
    }
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), VaultError::invalid(*c.field)) << c.label;
    EXPECT_EQ(s->current_seq(), before) << c.label;
  }
  // Name, policy and reference are acceptable here, so the refusal comes from the Ed25519 key
  // itself.
  auto wrong = add_hardware_key(*s, "k", make_key(keydir, "ed").blob, HardwareBackend::tpm2,
                                ConfirmPolicy::every_use(), "ed", 1);
  EXPECT_EQ(wrong.error(), VaultError::invalid("public_key"));
}

TEST_F(HardwareKeys, TheSameRegistrationTwiceKeepsTheFirstId) {
  auto first = add("tpm2:handle-1");
  ASSERT_TRUE(first) << first.error().display();
  const auto seq = s->current_seq();
  // With nothing changed, the call answers the stored id and adds no journal entry, so repeating a
  // registration is harmless.
  auto again = add("tpm2:handle-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(s->current_seq(), seq);
  // The reference belongs to this key: another policy is another key.
  EXPECT_EQ(add("tpm2:handle-1", ConfirmPolicy::device_unlock()).error(), VaultError::invalid("reference"));
  EXPECT_EQ(hardware_key_refs(*s, *first).value(), std::vector<std::string>{"tpm2:handle-1"});
  auto key = read_key(*s, *first).value();
  ASSERT_TRUE(key);
  // add() passes no device; the owner is taken from the vault's own header.
  EXPECT_EQ(key->device_id, s->header().device_id);
}

TEST_F(HardwareKeys, AReferenceOfADeletedKeyGetsAFreshId) {
  auto first = add("tpm2:reused");
  ASSERT_TRUE(first);
  // This marks the id as deleted but leaves the local reference entry, so the next add() meets a
  // reference filed under a dead key. Reusing that id would put the new key under the tombstone.
  tombstone(*s, *first);
  auto second = add("tpm2:reused");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE(*second, *first);
  // The new key is live, not read as deleted; the old reference is gone.
  EXPECT_TRUE(read_key(*s, *second).value().has_value());
  EXPECT_FALSE(hardware_key_refs(*s, *first).value().has_value());
  EXPECT_EQ(hardware_key_refs(*s, *second).value(), std::vector<std::string>{"tpm2:reused"});
}

TEST_F(HardwareKeys, AReferenceSavedBeforeAFailedCommitKeepsItsId) {
  const RecordId planned = RecordId::make();
  // Puts local.bin in the state left when a registration stops between saving its reference and
  // committing: an id that lists tpm2:retry, with no key record. add() has to take over that id.
  write_local(*s, {{"hardware_key_refs", {{planned.to_string(), {"tpm2:retry"}}}}});
  auto id = add("tpm2:retry");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, planned);
}

TEST_F(HardwareKeys, OnlyThisDevicesKeysAreInvalidated) {
  auto mine = add("tpm2:mine");
  ASSERT_TRUE(mine);
  ASSERT_TRUE(invalidate_hardware_key(*s, *mine, 200));
  auto rec = doc::get<records::HardwareKey>(s->vdoc(), *mine).value();
  EXPECT_EQ(rec->state, records::KeyState::invalidated);
  EXPECT_EQ(rec->updated_at, 200);
  // Stored directly, because add_hardware_key would give the key this device's id.
  auto other = hardware_record(blob, "other", RecordId::make());
  put_record(*s, other);
  EXPECT_EQ(invalidate_hardware_key(*s, other.id, 300).error(), VaultError::invalid("device_id"));
  // The refused call must not have touched the other device's record.
  EXPECT_EQ(doc::get<records::HardwareKey>(s->vdoc(), other.id).value()->state, records::KeyState::active);
  EXPECT_EQ(invalidate_hardware_key(*s, RecordId::make(), 300).error(), VaultError::invalid("key_id"));
  s->set_closed(true);
  EXPECT_EQ(add("tpm2:late").error().kind, K::storage_failed);
}

}  // namespace
}  // namespace korvane::vault::inventory
