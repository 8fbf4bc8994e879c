/*
 * Builds the unlock material for a joined vault by the configured mode. material() settles the
 * password question first, then platform_key() draws a random key, awaits the keyring callback and
 * yields the key once the callback reported success.
 */
#include "sync/membership/unlock_source.h"

#include "common/crypto/random.h"

namespace korvane::sync::membership {
namespace {
using V = VaultSideError::Kind;
std::unexpected<SyncError> fail(V kind) { return std::unexpected(SyncError::from_vault(VaultSideError::of(kind))); }
}  // namespace

asio::awaitable<Expected<void, SyncError>> UnlockSource::confirm(RecordId, RecordId) { co_return Expected<void, SyncError>{}; }

asio::awaitable<Expected<vault::key_tree::Key32, SyncError>> FacadeUnlockSource::platform_key(const RecordId& vault_id) {
  // Calling an empty std::function would throw, so a missing keyring becomes an error result here.
  if (!keyring_) co_return fail(V::secure_storage);
  vault::key_tree::Key32 key;
  if (!crypto::random_bytes({key.data(), key.size()})) co_return fail(V::integrity);
  std::string name = "korvane/vault/" + vault_id.to_string() + "/s";
  // The callback takes its secret by value, so it gets this copy and `key` stays here to be
  // returned.
  SecretBytes copy(key.view());
  const bool stored = co_await keyring_(std::move(name), std::move(copy));
  if (!stored) co_return fail(V::secure_storage);
  co_return key;
}

asio::awaitable<Expected<UnlockMaterial, SyncError>> FacadeUnlockSource::material(RecordId vault_id) {
  using M = vault::unlock::UnlockMode;
  // The password first: a keyring entry made for a join that then fails
  // would stay behind with nothing to open.
  if (mode_ != M::Platform && !password_) co_return fail(V::wrong_password);
  // The mode check above guarantees a password here; cloning leaves password_ in place for a later
  // call.
  if (mode_ == M::Password) co_return UnlockMaterial{PasswordMaterial{password_->clone()}};
  CO_TRY(key, co_await platform_key(vault_id));
  if (mode_ == M::Platform) co_return UnlockMaterial{PlatformMaterial{std::move(key)}};
  co_return UnlockMaterial{PlatformAndPasswordMaterial{password_->clone(), std::move(key)}};
}

}  // namespace korvane::sync::membership
