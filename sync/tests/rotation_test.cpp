// Key rotation on a real vault folder: the plan and the next key survive,
// members and access holders get the next generation, promotion and clearing.
#include <gtest/gtest.h>

#include "common/crypto/curve25519.h"
#include "sync/membership/rotation.h"
#include "sync/tests/oracle.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/unlock/access.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;

struct Rotation : ta::VaultFixture {};

TEST_F(Rotation, BeginTwiceResumesThePlanAndItsKey) {
  const auto g = s->device_keys().generation;
  auto plan = begin_rotation(*s, {test::id_from(3)});
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(*plan, (RotationPlan{g + 1, 3, {test::id_from(3)}}));
  const auto next = next_key_id(*s);
  ASSERT_TRUE(next);
  // The second call names another device, yet the plan that comes back still lists id 3 alone. A
  // rotation under way is resumed; a new key here would make wraps already given out for the old
  // one useless.
  auto again = begin_rotation(*s, {test::id_from(4)});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *plan);
  EXPECT_EQ(next_key_id(*s)->key_id, next->key_id);
  // Both survive a restart.
  auto reopened = reopen();
  ASSERT_TRUE(reopened);
  s = std::move(*reopened);
  EXPECT_EQ(next_key_id(*s)->key_id, next->key_id);
  EXPECT_EQ(*RotationPlan::deserialize(*s), std::optional<RotationPlan>(*plan));
}

TEST_F(Rotation, MembersAndAccessHoldersGetTheNextGeneration) {
  ASSERT_TRUE(begin_rotation(*s, {}));
  // Copied now, because next_key_id has nothing to return once the key is promoted.
  const auto next = *next_key_id(*s);
  auto kex = *crypto::x25519_generate();
  auto w = wrap_for_rotation(*s, {test::id_from(5), kex.public_key});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->generation, next.generation);
  EXPECT_EQ(w->key_id, next.key_id);
  auto meta = rewrap_access_for_next(*s, 2, std::nullopt);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->generation, next.generation);
  std::string phrase(vault::unlock::recovery_phrase(s->device_keys())->view());
  // The same recovery phrase opens the record made for the next generation, so a rotation does not
  // ask the user for new words.
  auto opened = vault::unlock::open_with_recovery(*meta, phrase);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->generation, next.generation);
  // Sealed under the next key before it is promoted: it opens as the current one after.
  const SyncKey next_key = sync_key_of(s->keys().vault_id, next.generation, Key32(s->device_keys().next->vk.span()));
  auto snapshot = seal_object(next_key, ObjectKind::snapshot, s->keys().device_id, 1, {{}, as_bytes("doc"), 0, 1});
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(promote_next_key(*s));
  EXPECT_EQ(s->device_keys().generation, next.generation);
  EXPECT_EQ(current_key_id(*s).key_id, next.key_id);
  EXPECT_FALSE(next_key_id(*s));
  EXPECT_TRUE(open_object_current(*s, {ObjectKind::snapshot, next.generation, s->keys().device_id, 1}, *snapshot));
  // Promotion changes the keys; the stored plan is ended by this separate step.
  ASSERT_TRUE(clear_rotation(*s));
  EXPECT_FALSE(*RotationPlan::deserialize(*s));
}

TEST_F(Rotation, RefusalsAndDamagedPlans) {
  // No rotation has begun, so there is no next key to wrap.
  EXPECT_EQ(wrap_for_rotation(*s, {test::id_from(5), Bytes(32, 9)}).error(), VaultError::invalid("rotation"));
  // A plan value that is not a plan starts a new rotation.
  ASSERT_TRUE(set_local_value(*s, "rotation", vault::Value("garbage")));
  // Garbage reads as no plan and not as an error, so a damaged value does not block a later
  // rotation.
  EXPECT_FALSE(*RotationPlan::deserialize(*s));
  ASSERT_TRUE(begin_rotation(*s, {}));
  // Promotion that cannot write keeps both keys.
  const auto before = current_key_id(*s);
  std::filesystem::remove(dir / "device.keys");
  // A directory that is not empty stands where the file should go, so replacing it fails. This
  // also works when the tests run as root, whom missing write permission would not stop.
  std::filesystem::create_directories(dir / "device.keys" / "x");
  EXPECT_FALSE(promote_next_key(*s));
  EXPECT_EQ(current_key_id(*s), before);
  EXPECT_TRUE(next_key_id(*s));
  // The last generation cannot rotate.
  std::filesystem::remove_all(dir / "device.keys");
  // Generations have 32 bits, and one more than this would wrap round to 0.
  ta::inside(*s).device_keys.generation = 0xffffffffu;
  ta::inside(*s).device_keys.next.reset();
  EXPECT_EQ(begin_rotation(*s, {}).error().kind, K::input_too_large);
}

TEST_F(Rotation, LocalValuesWriteOnlyWhenTheyChange) {
  ASSERT_TRUE(set_local_value(*s, "x", vault::Value(1)));
  const auto before = ta::read_bytes(dir / "local.bin");
  // Neither setting an equal value nor removing an absent one may change the file; its bytes are
  // compared to show it.
  ASSERT_TRUE(set_local_value(*s, "x", vault::Value(1)));
  ASSERT_TRUE(set_local_value(*s, "absent", std::nullopt));
  EXPECT_EQ(ta::read_bytes(dir / "local.bin"), before);
  ASSERT_TRUE(set_local_value(*s, "x", std::nullopt));
  EXPECT_FALSE(*get_local_value(*s, "x"));
  ASSERT_TRUE(put_sync_entry(*s, vault::Value::object({{"cursor", 3}})));
  EXPECT_EQ((*get_sync_entry(*s))->dump(), "{\"cursor\":3}");
  s->set_closed(true);
  // A closed vault refuses the write even when it is a removal.
  EXPECT_EQ(put_sync_entry(*s, std::nullopt).error().kind, K::storage_failed);
  s->set_closed(false);
}

}  // namespace
}  // namespace korvane::sync::membership
