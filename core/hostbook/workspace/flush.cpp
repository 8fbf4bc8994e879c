/*
 * Spaces out writes of the newest workspace text. put swaps a snapshot into the slot, and flush
 * takes it from there to the writer while holding the write mutex. The slot has a short lock of
 * its own that is not held across a co_await, so a save can land while a write is running.
 */
#include "core/hostbook/workspace/flush.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace korvane::core::hostbook {
namespace {

class SteadyClock final : public FlushClock {
public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep_until(TimePoint t) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, t);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

std::shared_ptr<FlushClock> steady_flush_clock() { return std::make_shared<SteadyClock>(); }

WorkspaceSaver::WorkspaceSaver(std::shared_ptr<FlushClock> clock) : clock_(std::move(clock)) {}

void WorkspaceSaver::put(std::string text) {
  auto snapshot = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(slot_mutex_);
  slot_ = std::move(snapshot);
}

WorkspaceSaver::Snapshot WorkspaceSaver::pending() const {
  std::lock_guard lock(slot_mutex_);
  return slot_;
}

asio::awaitable<Result<void>> WorkspaceSaver::flush(Upgrade upgrade) {
  while (true) {
    auto guard = co_await write_mutex_.lock();
    Snapshot snapshot = pending();
    if (!snapshot) co_return Result<void>{};
    if (last_write_ && clock_->now() < *last_write_ + kSpacing) {
      auto wake = *last_write_ + kSpacing;
      // Neither the text nor the write mutex is kept through the sleep. A save made meanwhile
      // replaces the slot, and the loop reads it anew.
      snapshot.reset();
      guard.unlock();
      co_await clock_->sleep_until(wake);
      continue;  // a newer snapshot may be pending by now
    }
    auto writer = upgrade();
    // With the host book gone there is nowhere to write, which counts as success.
    if (!writer) co_return Result<void>{};
    CO_CHECK(co_await (*writer)(snapshot, !written_once_));
    written_once_ = true;
    last_write_ = clock_->now();
    {
      std::lock_guard lock(slot_mutex_);
      // Compared by identity: a newer save stays pending for its own flush.
      if (slot_ == snapshot) slot_.reset();
    }
    co_return Result<void>{};
  }
}

}  // namespace korvane::core::hostbook
