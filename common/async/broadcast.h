#pragma once
// A wake-all condition for coroutines: waiters re-check their condition after
// every wake-up. Built on Event; a notify with no waiter is a no-op. Checking
// and waiting cannot interleave with a notify when owner and waiters share a
// strand. Destroying it wakes every waiter (they must not touch their owner
// afterwards unless a liveness token says it is still there).
#include <memory>
#include <mutex>

#include "common/async/wait_queue.h"
#include "common/cancel.h"

namespace korvane::async {

class Broadcast {
public:
  Broadcast() = default;
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { notify_all(); }

  void notify_all() {
    std::lock_guard l(m_);
    q_.wake_all();
  }

  // Until the next notify_all() (or the wait is cancelled through asio).
  asio::awaitable<void> wait() {
    auto ev = park();
    (void)co_await ev->wait();
  }

  // Also ends when `cancel` is cancelled; false then.
  asio::awaitable<bool> wait(Cancel cancel) {
    if (cancel.is_cancelled()) co_return false;
    auto ev = park();
    auto reg = cancel.on_cancel([ev] { ev->set(); });
    (void)co_await ev->wait();
    // `this` may be gone once woken: only the token is looked at.
    co_return !cancel.is_cancelled();
  }

private:
  std::shared_ptr<Event> park() {
    std::lock_guard l(m_);
    return q_.park();
  }
  std::mutex m_;
  detail::WaitQueue q_;
};

}  // namespace korvane::async
