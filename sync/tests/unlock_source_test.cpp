// The unlock secret of a joined vault by mode, over a recording stand-in for
// the desktop keyring (the keyring itself is the facade's, above this library).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "sync/membership/unlock_source.h"
#include "sync/tests/oracle.h"

namespace korvane::sync::membership {
namespace {
using M = vault::unlock::UnlockMode;
using V = VaultSideError::Kind;

struct Store {
  std::vector<std::string> names;
  std::vector<Bytes> secrets;
  bool refuse = false;
};
asio::awaitable<bool> store_in(Store* s, std::string name, SecretBytes secret) {
  s->names.push_back(std::move(name));
  s->secrets.push_back(Bytes(secret.span().begin(), secret.span().end()));
  co_return !s->refuse;
}
StoreSecret keyring_of(Store& s) {
  return [p = &s](std::string name, SecretBytes secret) { return store_in(p, std::move(name), std::move(secret)); };
}

asio::awaitable<void> ask(UnlockSource* src, RecordId id, std::optional<Expected<UnlockMaterial, SyncError>>* out) {
  *out = co_await src->material(id);
}
Expected<UnlockMaterial, SyncError> material(UnlockSource& src, const RecordId& id) {
  asio::io_context io;
  std::optional<Expected<UnlockMaterial, SyncError>> out;
  asio::co_spawn(io, ask(&src, id, &out), asio::detached);
  io.run();
  return std::move(*out);
}
V kind_of(const Expected<UnlockMaterial, SyncError>& r) { return r.error().vault_error.kind; }

TEST(UnlockSource, ByMode) {
  const RecordId v = test::id_from(1);
  Store store;
  FacadeUnlockSource platform(std::nullopt, keyring_of(store), M::Platform);
  auto a = material(platform, v);
  ASSERT_TRUE(a);
  ASSERT_TRUE(std::holds_alternative<PlatformMaterial>(*a));
  ASSERT_EQ(store.names, std::vector<std::string>{"korvane/vault/" + v.to_string() + "/s"});
  EXPECT_EQ(store.secrets[0], Bytes(std::get<PlatformMaterial>(*a).key.view().begin(), std::get<PlatformMaterial>(*a).key.view().end()));
  // A second call draws another key under the same name.
  auto b = material(platform, v);
  ASSERT_TRUE(b);
  EXPECT_EQ(store.names.size(), 2u);
  EXPECT_NE(store.secrets[0], store.secrets[1]);

  // The password alone never touches the keyring; an empty password is one.
  Store untouched;
  FacadeUnlockSource password(SecretBytes(0), keyring_of(untouched), M::Password);
  auto p = material(password, v);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<PasswordMaterial>(*p).password.size(), 0u);
  EXPECT_TRUE(untouched.names.empty());

  FacadeUnlockSource both(SecretBytes(as_bytes("pw")), keyring_of(store), M::PlatformAndPassword);
  auto c = material(both, v);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<PlatformAndPasswordMaterial>(*c).password.size(), 2u);
}

TEST(UnlockSource, RefusalsComeBeforeAnythingIsStored) {
  const RecordId v = test::id_from(1);
  FacadeUnlockSource no_keyring(std::nullopt, {}, M::Platform);
  EXPECT_EQ(kind_of(material(no_keyring, v)), V::secure_storage);
  // Platform key and password without a password: no keyring entry is left behind.
  Store store;
  FacadeUnlockSource missing(std::nullopt, keyring_of(store), M::PlatformAndPassword);
  EXPECT_EQ(kind_of(material(missing, v)), V::wrong_password);
  EXPECT_TRUE(store.names.empty());
  FacadeUnlockSource no_password(std::nullopt, keyring_of(store), M::Password);
  EXPECT_EQ(kind_of(material(no_password, v)), V::wrong_password);
  store.refuse = true;
  FacadeUnlockSource refused(std::nullopt, keyring_of(store), M::Platform);
  EXPECT_EQ(kind_of(material(refused, v)), V::secure_storage);
}

}  // namespace
}  // namespace korvane::sync::membership
