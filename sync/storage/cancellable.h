#pragma once
// A back-end operation under the caller's cancel token, with no time limit of
// its own: the back end keeps its own limits (a WebDAV request its response
// and body time-outs), so a large object over a slow link takes what it takes.
// The work runs on the blocking pool and cannot be dropped half-way, so a
// cancel interrupts the back end (a WebDAV request ends within about a
// second) and the caller gets `Cancelled`; a result that comes after the
// cancel is never looked at.
#include <atomic>
#include <memory>

#include "common/cancel.h"
#include "sync/storage/backend.h"

namespace korvane::sync::storage {

template <class T>
asio::awaitable<StorageResult<T>> cancellable(std::shared_ptr<StorageBackend> backend,
                                              asio::awaitable<StorageResult<T>> op, Cancel cancel) {
  if (cancel.is_cancelled()) co_return std::unexpected(StorageError::of(StorageError::Kind::cancelled));
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  backend->interrupt(false);
  auto reg = cancel.on_cancel([backend, stopped] {
    stopped->store(true);
    backend->interrupt(true);
  });
  auto r = co_await std::move(op);
  if (stopped->load() || cancel.is_cancelled()) {
    backend->interrupt(false);
    co_return std::unexpected(StorageError::of(StorageError::Kind::cancelled));
  }
  co_return r;
}

}  // namespace korvane::sync::storage
