/*
 * Adapts the host book's vault and the desktop keyring to the two interfaces the sync engine
 * calls. A vault step runs synchronously inside the cell's lock, while keyring calls are
 * coroutines that take ownership of their key and secret. Keyring errors all pass through one
 * helper, so the engine sees a single secure_storage kind and the detail stays in the log.
 */
#include "core/sync/vault_bridge.h"

#include "common/log.h"

namespace korvane::core::sync {

namespace {

using ::korvane::sync::SyncError;
using ::korvane::sync::VaultSideError;

// The keyring's detail names the bus error, never a secret.
SyncError keyring_failure(const ::korvane::keyring::KeyringError& e) {
  log::logger("korvane_sync::engine")->info("keyring: {}", ::korvane::keyring::describe(e));
  return SyncError::from_vault(VaultSideError::of(VaultSideError::Kind::secure_storage));
}

}  // namespace

vault::VaultResult<void> HostBookVault::with_vault(
    const std::function<vault::VaultResult<void>(vault::storage::Storage&)>& body) {
  // The strong reference keeps the cell alive until the step is over. A cell already gone is
  // reported as a storage failure.
  auto cell = book_->cell().lock();
  if (!cell) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::storage_failed));
  std::optional<vault::VaultError> failed;
  // The step's own error leaves through `failed` while the lambda reports success, so an error in
  // `r` comes from run_locked itself and becomes storage_failed.
  auto r = cell->run_locked([&](std::unique_ptr<vault::storage::Storage>& s) -> vault::VaultResult<void> {
    auto x = body(*s);
    if (!x) failed = x.error();
    return {};
  });
  if (failed) return std::unexpected(*failed);
  if (!r) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::storage_failed));
  return {};
}

asio::awaitable<eng::SyncResult<void>> KeyringSecretStore::store(std::string key, SecretBytes secret) {
  auto r = co_await keyring_->store(std::move(key), std::move(secret), false);
  if (!r) co_return std::unexpected(keyring_failure(r.error()));
  co_return eng::SyncResult<void>{};
}

asio::awaitable<eng::SyncResult<std::optional<SecretBytes>>> KeyringSecretStore::get(std::string key) {
  auto r = co_await keyring_->get(std::move(key));
  if (!r) co_return std::unexpected(keyring_failure(r.error()));
  co_return std::move(*r);
}

asio::awaitable<eng::SyncResult<void>> KeyringSecretStore::remove(std::string key) {
  auto r = co_await keyring_->remove(std::move(key));
  if (!r) co_return std::unexpected(keyring_failure(r.error()));
  co_return eng::SyncResult<void>{};
}

}  // namespace korvane::core::sync
