#pragma once
// A mutex for coroutines: waiting for it suspends instead of blocking a thread.
// Waiters get it in arrival order. A cancelled lock() throws operation_aborted.
#include <mutex>
#include <utility>

#include "common/async/wait_queue.h"

namespace korvane::async {

class AsyncMutex {
public:
  class Guard {
  public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) { unlock(); m_ = std::exchange(o.m_, nullptr); }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

  private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock() {
    std::shared_ptr<Event> ev;
    {
      std::lock_guard l(m_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      ev = waiters_.park();
    }
    if (!co_await ev->wait()) {
      bool handed;
      {
        std::lock_guard l(m_);
        handed = waiters_.leave(ev);
      }
      if (handed) unlock();  // ownership reached us as we left: pass it on
      throw_aborted();
    }
    co_return Guard(this);  // ownership was handed over by unlock()
  }

  Guard try_lock() {
    std::lock_guard l(m_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

private:
  void unlock() {
    std::lock_guard l(m_);
    if (!waiters_.wake_one()) locked_ = false;  // else stays locked for the woken waiter
  }

  std::mutex m_;
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace korvane::async
