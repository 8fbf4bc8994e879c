#pragma once
// A counting semaphore for coroutines: waiting for a permit suspends, a
// cancelled wait throws operation_aborted and holds nothing, and a closed
// semaphore gives no permits any more.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "common/async/wait_queue.h"

namespace korvane::async {

class Semaphore : public std::enable_shared_from_this<Semaphore> {
public:
  static std::shared_ptr<Semaphore> make(std::size_t permits) { return std::shared_ptr<Semaphore>(new Semaphore(permits)); }

  // Held for as long as it lives.
  class Permit {
  public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Semaphore> s) : s_(std::move(s)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return s_ != nullptr; }
    void release() {
      if (auto s = std::exchange(s_, nullptr)) s->give_back();
    }

  private:
    std::shared_ptr<Semaphore> s_;
  };

  // A permit, or an empty one when the semaphore is closed.
  asio::awaitable<Permit> acquire() {
    auto self = shared_from_this();
    for (;;) {
      std::shared_ptr<Event> ev;
      {
        std::lock_guard l(m_);
        if (closed_) co_return Permit();
        if (free_ > 0) {
          --free_;
          co_return Permit(self);
        }
        ev = waiters_.park();
      }
      if (!co_await ev->wait()) {
        std::lock_guard l(m_);
        if (waiters_.leave(ev)) waiters_.wake_one();
        throw_aborted();
      }
    }
  }

  // A permit only when one is free now; an empty one otherwise.
  Permit try_acquire() {
    std::lock_guard l(m_);
    if (closed_ || free_ == 0) return Permit();
    --free_;
    return Permit(shared_from_this());
  }

  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    waiters_.wake_all();
  }
  std::size_t available() const {
    std::lock_guard l(m_);
    return free_;
  }

private:
  explicit Semaphore(std::size_t permits) : free_(permits) {}
  void give_back() {
    std::lock_guard l(m_);
    ++free_;
    waiters_.wake_one();
  }
  mutable std::mutex m_;
  std::size_t free_;
  bool closed_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace korvane::async
