/*
 * Keeps a target's secrets among the vault's device-local ones. Storing, getting and removing pack
 * their work into a job, on_pool runs it on the blocking pool, and the job takes the vault lock
 * there.
 */
#include "sync/engine/secrets.h"

#include "common/async/hop.h"
#include "sync/membership/vault_keys.h"

namespace korvane::sync::engine {

namespace {

// A missing runtime and an exception thrown by the job come back as the same storage error, so
// callers get a result and not a throw.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(F f) {
  auto rt = async::core_runtime();
  if (!rt) co_return std::unexpected(SyncError::from_storage(StorageError::other_failure("worker failed")));
  try {
    co_return co_await async::run_blocking(**rt, std::move(f));
  } catch (...) {
    co_return std::unexpected(SyncError::from_storage(StorageError::other_failure("worker failed")));
  }
}

}  // namespace

asio::awaitable<SyncResult<void>> VaultSecretStore::store(std::string key, SecretBytes secret) {
  // The job is a named local: GCC 12 ends temporaries of a co_await's operand too early.
  auto job = [vault = vault_, key = std::move(key), secret = std::move(secret)]() -> SyncResult<void> {
    // The job holds its own shared pointer to the vault, which keeps the vault alive even if this
    // store object goes away first.
    return locked(*vault, [&](Storage& s) {
      return membership::set_local_secret(s, key, crypto::ByteView(secret.data(), secret.size()));
    });
  };
  co_return co_await on_pool(std::move(job));
}

asio::awaitable<SyncResult<std::optional<SecretBytes>>> VaultSecretStore::get(std::string key) {
  auto job = [vault = vault_, key = std::move(key)]() -> SyncResult<std::optional<SecretBytes>> {
    return locked(*vault, [&](Storage& s) -> vault::VaultResult<std::optional<SecretBytes>> {
      // No match is a success with an empty optional, not an error.
      for (const auto& x : s.device_keys().secrets)
        if (x.name == key) return std::optional<SecretBytes>(SecretBytes(x.value.data(), x.value.size()));
      return std::optional<SecretBytes>{};
    });
  };
  co_return co_await on_pool(std::move(job));
}

asio::awaitable<SyncResult<void>> VaultSecretStore::remove(std::string key) {
  auto job = [vault = vault_, key = std::move(key)]() -> SyncResult<void> {
    return locked(*vault, [&](Storage& s) { return membership::set_local_secret(s, key, std::nullopt); });
  };
  co_return co_await on_pool(std::move(job));
}

}  // namespace korvane::sync::engine
