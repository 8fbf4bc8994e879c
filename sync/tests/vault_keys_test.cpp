// The key operations on open vaults: two vault folders of one vault in this
// process exchange sealed objects and wraps.
#include <gtest/gtest.h>

#include "common/crypto/curve25519.h"
#include "sync/membership/vault_keys.h"
#include "sync/tests/oracle.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;

// The first secret of the name as the open vault holds it.
std::optional<std::string> secret_text(const Storage& s, std::string_view name) {
  for (const auto& x : s.device_keys().secrets)
    if (x.name == name) return std::string(reinterpret_cast<const char*>(x.value.data()), x.value.size());
  return std::nullopt;
}

struct TwoDevices : ta::VaultFixture {
  std::filesystem::path dir_b = tmp.path() / "b" / "vault" / ta::kVaultId.to_string();
  std::unique_ptr<Storage> b;

  void SetUp() override {
    VaultFixture::SetUp();
    auto r = vault::storage::create(dir_b, ta::kVaultId, ta::platform_cred(2), 1700000000001, {"", "linux"});
    ASSERT_TRUE(r) << r.error().display();
    b = std::move(*r);
    // B holds what joining gives a member: the vault's keys of the generation.
    auto in = ta::inside(*b);
    in.device_keys.generation = s->device_keys().generation;
    in.device_keys.vk = s->device_keys().vk.clone();
    in.device_keys.fk = s->device_keys().fk.clone();
  }
  Recipient b_as_recipient() {
    static thread_local std::array<std::uint8_t, 32> pub{};
    pub = *crypto::x25519_public_key(b->device_keys().kex_private);
    return {b->keys().device_id, pub};
  }
  std::optional<vault::records::DeviceKeys> b_on_disk() {
    auto dk = vault::unlock::load_device_keys(dir_b, b->keys());
    if (!dk) return std::nullopt;
    return std::move(*dk);
  }
};

TEST_F(TwoDevices, ObjectsSealedByOneDeviceOpenOnTheOther) {
  ASSERT_NE(s->keys().device_id, b->keys().device_id);
  const Bytes body = {1, 2, 3, 4};
  auto obj = seal_object_current(*s, ObjectKind::log, 7, {{{1, 0, 3}}, body, 1700000000555, 9});
  ASSERT_TRUE(obj);
  const ObjectExpect expect{ObjectKind::log, s->device_keys().generation, s->keys().device_id, 7};
  auto opened = open_object_current(*b, expect, *obj);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(Bytes(opened->body().begin(), opened->body().end()), body);
  EXPECT_EQ(opened->version, 1u);  // always 1, whatever the caller put in
  EXPECT_EQ(current_key_id(*s).key_id, current_key_id(*b).key_id);
  EXPECT_EQ(current_key_id(*b).device_id, b->keys().device_id);
  EXPECT_FALSE(next_key_id(*s));
  // A vault marked broken refuses both.
  s->set_closed(true);
  EXPECT_EQ(seal_object_current(*s, ObjectKind::log, 8, {}).error().kind, K::storage_failed);
  s->set_closed(false);
}

TEST_F(TwoDevices, ANewerGenerationIsAdoptedFromAWrapAndPersisted) {
  // A rotates: the next generation's key, wrapped for B.
  std::array<std::uint8_t, 32> vk2{};
  vk2.fill(0x42);
  KeyMaterial next{s->device_keys().generation + 1, Key32(vk2), Key32(s->device_keys().fk.span())};
  auto e = wrap_key(ta::kVaultId, next, {s->keys().device_id, s->device_keys().sign_private}, b_as_recipient());
  ASSERT_TRUE(e);
  const auto g = next.generation;
  // Announced values that do not match the entry are refused before opening.
  EXPECT_EQ(accept_device_wrap(*b, g + 1, e->key_id, ta::kVaultId, *e).error().kind, K::authentication_failed);
  EXPECT_EQ(accept_device_wrap(*b, g, key_id(s->device_keys().vk), ta::kVaultId, *e).error().kind,
            K::authentication_failed);
  EXPECT_EQ(accept_device_wrap(*b, g, e->key_id, test::id_from(9), *e).error().kind, K::authentication_failed);
  ASSERT_TRUE(accept_device_wrap(*b, g, e->key_id, ta::kVaultId, *e));
  EXPECT_EQ(b->device_keys().generation, g);
  EXPECT_EQ(current_key_id(*b).key_id, key_id(vk2));
  auto disk = b_on_disk();
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->generation, g);
  EXPECT_EQ(Bytes(disk->vk.span().begin(), disk->vk.span().end()), Bytes(vk2.begin(), vk2.end()));
  // The same wrap again (now the current generation) changes nothing.
  const auto before = ta::read_bytes(dir_b / "device.keys");
  ASSERT_TRUE(accept_device_wrap(*b, g, e->key_id, ta::kVaultId, *e));
  EXPECT_EQ(ta::read_bytes(dir_b / "device.keys"), before);
}

TEST_F(TwoDevices, AWrapWithAnotherVaultSecretIsRefused) {
  std::array<std::uint8_t, 32> vk2{}, fk2{};
  vk2.fill(1);
  fk2.fill(2);
  // Sealed with the right device-wrap key but carrying another fk.
  KeyMaterial m{5, Key32(vk2), Key32(fk2)};
  const Key32 psk = device_wrap_psk(ta::kVaultId, Key32(s->device_keys().fk.span()));
  auto sealed = seal_wrap(WrapKind::device, ta::kVaultId, b->keys().device_id, b_as_recipient().kex_public_key, psk, m);
  ASSERT_TRUE(sealed);
  WrapEntry e{.generation = 5, .key_id = key_id(vk2), .sponsor = s->keys().device_id};
  std::copy(sealed->enc.begin(), sealed->enc.end(), e.enc.begin());
  std::copy(sealed->ct.begin(), sealed->ct.end(), e.ct.begin());
  EXPECT_EQ(accept_device_wrap(*b, 5, e.key_id, ta::kVaultId, e).error().kind, K::authentication_failed);
  EXPECT_NE(b->device_keys().generation, 5u);
}

TEST_F(TwoDevices, AFailedKeyFileWriteLeavesTheKeysAsTheyWere) {
  std::array<std::uint8_t, 32> vk2{};
  vk2.fill(0x42);
  KeyMaterial next{s->device_keys().generation + 1, Key32(vk2), Key32(s->device_keys().fk.span())};
  auto e = wrap_key(ta::kVaultId, next, {s->keys().device_id, s->device_keys().sign_private}, b_as_recipient());
  ASSERT_TRUE(e);
  ASSERT_TRUE(set_local_secret(*b, "sync/webdav", as_bytes("first")));
  // device.keys cannot be replaced: a folder with something in it stands at its name.
  std::filesystem::remove(dir_b / "device.keys");
  std::filesystem::create_directories(dir_b / "device.keys" / "x");
  const auto generation = b->device_keys().generation;
  EXPECT_FALSE(accept_device_wrap(*b, next.generation, e->key_id, ta::kVaultId, *e));
  EXPECT_EQ(b->device_keys().generation, generation);
  EXPECT_FALSE(set_local_secret(*b, "sync/webdav", as_bytes("second")));
  EXPECT_EQ(secret_text(*b, "sync/webdav"), "first");
}

TEST_F(TwoDevices, LocalSecretsByName) {
  ASSERT_TRUE(set_local_secret(*b, "a", as_bytes("1")));
  ASSERT_TRUE(set_local_secret(*b, "sync/webdav", as_bytes("2")));
  // An older file may hold a name twice: both go.
  ta::inside(*b).device_keys.secrets.push_back({"a", SecretBytes(as_bytes("3"))});
  ASSERT_TRUE(set_local_secret(*b, "a", std::nullopt));
  EXPECT_EQ(secret_text(*b, "a"), std::nullopt);
  auto disk = b_on_disk();
  ASSERT_TRUE(disk);
  std::vector<std::string> names;
  for (const auto& x : disk->secrets) names.push_back(x.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "sync/webdav"), 1);
}

}  // namespace
}  // namespace korvane::sync::membership

namespace korvane::sync::membership {
namespace {

TEST_F(TwoDevices, ExportsSinceAVersionAndSnapshots) {
  const auto v0 = document_version(*s);
  EXPECT_FALSE(*export_updates_since(*s, v0));  // nothing beyond its own version
  ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value("h1", "web")));
  auto log = export_updates_since(*s, v0);
  ASSERT_TRUE(log && *log);
  ASSERT_EQ((*log)->spans.size(), 1u);
  EXPECT_EQ((*log)->spans[0].peer, s->vdoc().doc.peer());
  auto all = export_snapshot(*s);
  ASSERT_TRUE(all);
  auto from_empty = export_updates_since(*s, {});
  ASSERT_TRUE(from_empty && *from_empty);
  EXPECT_EQ((*from_empty)->spans, all->spans);
  // The log through an object and into a copy of the document before it.
  auto obj = seal_object_current(*s, ObjectKind::log, 3, {(*log)->spans, (*log)->body, 0, 1});
  ASSERT_TRUE(obj);
  auto opened = open_object_current(*s, {ObjectKind::log, s->device_keys().generation, s->keys().device_id, 3}, *obj);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->spans, (*log)->spans);
}

}  // namespace
}  // namespace korvane::sync::membership
