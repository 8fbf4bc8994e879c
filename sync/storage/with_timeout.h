#pragma once
// A back-end operation under a run's cancel token and time limit. The work
// itself runs on the blocking pool and cannot be dropped half-way, so the
// winner of cancel or time interrupts the back end (a WebDAV request ends
// within about a second) and the caller gets `Cancelled`.
#include <atomic>
#include <chrono>
#include <memory>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "common/cancel.h"
#include "sync/storage/backend.h"

namespace korvane::sync::storage {

template <class T>
asio::awaitable<StorageResult<T>> with_timeout(std::shared_ptr<StorageBackend> backend,
                                               asio::awaitable<StorageResult<T>> op, Cancel cancel,
                                               std::chrono::steady_clock::duration limit) {
  if (cancel.is_cancelled()) co_return std::unexpected(StorageError::of(StorageError::Kind::cancelled));
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto stop = [backend, stopped] {
    stopped->store(true);
    backend->interrupt(true);
  };
  backend->interrupt(false);
  auto reg = cancel.on_cancel(stop);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([stop](std::error_code ec) { if (!ec) stop(); });
  auto r = co_await std::move(op);
  timer.cancel();
  if (stopped->load()) {
    backend->interrupt(false);
    co_return std::unexpected(StorageError::of(StorageError::Kind::cancelled));
  }
  co_return r;
}

}  // namespace korvane::sync::storage
