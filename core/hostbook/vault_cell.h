#pragma once
// The host book's frame around the open vault: one mutex owns the storage,
// every operation runs under it on the blocking pool, and only CodedError
// leaves. A fault that escapes while the lock is held poisons the cell for
// good: the vault may be half-changed, so nothing touches it again. A cell
// whose storage is a pointer can be emptied (the vault locked, its keys gone)
// and filled again by the next unlock; while empty it answers "core.vault_locked".

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "common/async/hop.h"
#include "common/coded_error.h"
#include "core/hostbook/errors.h"

namespace korvane::core::hostbook {

template <class Storage>
class VaultCell {
  static constexpr bool kEmptiable = requires(Storage& s) {
    { s == nullptr } -> std::convertible_to<bool>;
    s = nullptr;
  };

public:
  template <class... Args>
  explicit VaultCell(Args&&... args) : storage_(std::forward<Args>(args)...) {}
  VaultCell(const VaultCell&) = delete;
  VaultCell& operator=(const VaultCell&) = delete;

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }
  // How often an operation took the lock: tests show with it that a refused
  // value never got as far as the vault.
  std::uint64_t acquisitions() const noexcept { return acquisitions_.load(std::memory_order_relaxed); }

  // Runs one operation on the locked storage, on the calling thread. `op`
  // returns Expected<T, VaultError> or Result<T>.
  template <class Op>
  auto run_locked(Op&& op) -> Result<typename std::invoke_result_t<Op&, Storage&>::value_type> {
    using T = typename std::invoke_result_t<Op&, Storage&>::value_type;
    std::lock_guard lock(mutex_);
    acquisitions_.fetch_add(1, std::memory_order_relaxed);
    if (poisoned_) return fail(CodedError::internal());
    if constexpr (kEmptiable)
      if (!storage_) return fail(CodedError::core(ErrorCode::vault_locked));
    try {
      auto r = op(storage_);
      if (!r) {
        if constexpr (std::is_same_v<typename decltype(r)::error_type, CodedError>) return fail(r.error());
        else return fail(to_coded(r.error()));
      }
      if constexpr (std::is_void_v<T>) return {};
      else return std::move(*r);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Drops the storage (and with it every key it holds), also from a poisoned
  // cell: the lock must never leave keys behind. Its destructor's own file
  // work runs here, on the calling thread.
  void empty() noexcept
    requires(kEmptiable)
  {
    Storage gone;
    {
      std::lock_guard lock(mutex_);
      gone = std::move(storage_);
      storage_ = nullptr;
    }
  }
  // Fills an emptied cell; a fresh storage clears an earlier poisoning.
  void fill(Storage s)
    requires(kEmptiable)
  {
    std::lock_guard lock(mutex_);
    storage_ = std::move(s);
    poisoned_ = false;
  }

private:
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> acquisitions_ = 0;
  bool poisoned_ = false;
  Storage storage_;
};

// Hands one operation to the core runtime's blocking pool and awaits it.
// The closure owns a handle to the cell and its arguments, so it finishes
// even when the awaiting side is dropped.
template <class Storage, class Op>
auto with_vault(std::shared_ptr<VaultCell<Storage>> cell, Op op)
    -> asio::awaitable<decltype(cell->run_locked(op))> {
  using R = decltype(cell->run_locked(op));
  auto rt = async::core_runtime();
  if (!rt) co_return R(std::unexpected(CodedError::internal()));
  // Named before the co_await (see CO_VALUE in common/result.h).
  auto closure = [cell = std::move(cell), op = std::move(op)]() mutable { return cell->run_locked(op); };
  std::optional<R> out;
  try {
    out.emplace(co_await async::run_blocking(**rt, std::move(closure)));
  } catch (...) {
    co_return R(std::unexpected(CodedError::internal()));
  }
  co_return std::move(*out);
}

}  // namespace korvane::core::hostbook
