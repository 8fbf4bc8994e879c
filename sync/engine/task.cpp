// A standard header first: asio picks its frame allocator from the library's
// configuration, and every file must pick the same one.
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/strand.h"
#include "common/log.h"
#include "sync/engine/engine.h"

namespace korvane::sync::engine {

using namespace std::chrono_literals;

namespace {

// The wait when the engine has not learnt the target's poll interval yet.
constexpr Mono kDefaultHold = 15s;

asio::awaitable<void> wait_round(SyncEngine& e, std::shared_ptr<async::Event> wake, std::optional<Mono> delay) {
  using namespace asio::experimental::awaitable_operators;
  auto stop = async::cancelled_quietly(e.cancel_token());
  if (!delay) {
    (void)co_await (wake->wait() || std::move(stop));
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *delay);
  auto r = co_await (wake->wait() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)) ||
                     std::move(stop));
  (void)r;
}

}  // namespace

asio::awaitable<void> engine_task(std::shared_ptr<SyncEngine> e) {
  auto log = log::logger("korvane_sync::engine");
  // A failed cycle can leave the schedule where it was with its due time
  // already past (it ended before recording anything): then the next try
  // waits a poll interval instead of running back to back.
  std::optional<Mono> stuck;
  Mono hold_until{};
  while (!e->cancel_token().is_cancelled()) {
    auto wake = e->arm_wake();
    const auto due = e->next_deadline();
    const bool configured = e->configured();
    auto deadline = due;
    if (deadline && stuck && *deadline == *stuck) deadline = std::max(*deadline, hold_until);
    else stuck.reset();
    const auto now = e->clock().now_mono();
    if (deadline && configured && *deadline <= now) {
      auto r = co_await e->run_cycle(e->cancel_token().child());
      if (r) {
        stuck.reset();
        continue;
      }
      log->info("sync run ended: {}", r.error().display());
      const auto after = e->next_deadline();
      const auto then = e->clock().now_mono();
      if (after && due && *after == *due && *after <= then) {
        stuck = after;
        hold_until = then + e->schedule().poll_interval.value_or(kDefaultHold);
      }
      continue;
    }
    std::optional<Mono> delay;
    if (deadline && configured) delay = *deadline - now;
    co_await wait_round(*e, std::move(wake), delay);
  }
}

SyncHandle::~SyncHandle() {
  engine_->cancel_token().cancel();
}

void SyncHandle::start(const asio::any_io_executor& ex) {
  {
    std::lock_guard lock(mutex_);
    if (!task_done_) {
      auto done = async::Event::make();
      task_done_ = done;
      asio::co_spawn(async::make_strand(ex), engine_task(engine_),
                     [done](std::exception_ptr) { done->set(); });
    }
  }
  engine_->notify(SyncTrigger::start);
}

bool SyncHandle::running() const {
  std::lock_guard lock(mutex_);
  return task_done_ && !task_done_->is_set();
}

}  // namespace korvane::sync::engine
