#pragma once
// The open vault as the engine reaches it: every step runs under the vault's
// own lock on the calling thread, and the vault reports its local changes
// through one hook. The core adapts its vault cell to this; tests and simple
// owners use `OwnedVault`.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/component_errors/sync_error.h"
#include "sync/membership/errors.h"
#include "vault/storage/storage.h"

namespace korvane::sync::engine {

using vault::storage::Storage;
template <class T>
using SyncResult = Expected<T, SyncError>;

class VaultAccess {
public:
  virtual ~VaultAccess() = default;
  // `body` runs with the lock held; a vault that is not open fails with the
  // vault's storage failure.
  virtual vault::VaultResult<void> with_vault(const std::function<vault::VaultResult<void>(Storage&)>& body) = 0;
  // Called after every local change of the document; replaces an earlier hook.
  // It may run while the vault's lock is held.
  virtual void set_change_hook(std::function<void()> hook) = 0;
};

// A result-returning step under the lock, its vault error as the sync error.
template <class F>
auto locked(VaultAccess& v, F&& f) -> SyncResult<typename std::invoke_result_t<F&, Storage&>::value_type> {
  using T = typename std::invoke_result_t<F&, Storage&>::value_type;
  if constexpr (std::is_void_v<T>) {
    auto r = v.with_vault([&](Storage& s) { return f(s); });
    if (!r) return std::unexpected(membership::sync_error_of(r.error()));
    return {};
  } else {
    std::optional<T> out;
    auto r = v.with_vault([&](Storage& s) -> vault::VaultResult<void> {
      out.emplace(TRY(f(s)));
      return {};
    });
    if (!r) return std::unexpected(membership::sync_error_of(r.error()));
    return std::move(*out);
  }
}

// An open vault owned together with its lock.
class OwnedVault final : public VaultAccess {
public:
  explicit OwnedVault(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
  vault::VaultResult<void> with_vault(const std::function<vault::VaultResult<void>(Storage&)>& body) override {
    std::lock_guard lock(mutex_);
    if (!storage_) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::storage_failed));
    return body(*storage_);
  }
  void set_change_hook(std::function<void()> hook) override {
    std::lock_guard lock(mutex_);
    if (storage_) storage_->set_change_listener(std::move(hook));
  }
  // Gives the vault back (closing it); later steps fail.
  std::unique_ptr<Storage> release() {
    std::lock_guard lock(mutex_);
    return std::move(storage_);
  }

private:
  std::recursive_mutex mutex_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace korvane::sync::engine
