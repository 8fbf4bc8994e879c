#pragma once
// A one-time, thread-safe signal with one cancellable waiter at a time. The
// building block of the other primitives: their waiters park on an Event.
// Completion is always posted to the waiter's executor, so set() may be called
// with locks held and from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace korvane::async {

class Event : public std::enable_shared_from_this<Event> {
public:
  static std::shared_ptr<Event> make() { return std::make_shared<Event>(); }

  // Wakes the waiter (or the next one to come). Idempotent.
  void set() {
    Waiter w;
    {
      std::lock_guard lock(m_);
      if (set_) return;
      set_ = true;
      w = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (w) w(std::error_code{});
  }

  bool is_set() const {
    std::lock_guard lock(m_);
    return set_;
  }

  // Completes with no error when set, with operation_aborted when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [self = shared_from_this()](auto handler) { self->start(std::move(handler)); }, token);
  }

  // true when set, false when the wait was cancelled.
  asio::awaitable<bool> wait() {
    auto [ec] = co_await async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

private:
  using Waiter = std::move_only_function<void(std::error_code)>;

  template <class Handler>
  void start(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // The slot is the waiter's until its handler runs: it is let go on the
    // handler's executor just before, as asio's own operations do.
    Waiter w = [h = std::move(handler), work = std::move(work), slot](std::error_code ec) mutable {
      auto ex = work.get_executor();
      asio::post(ex, [h = std::move(h), ec, slot]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
      });
    };
    std::unique_lock lock(m_);
    if (set_) {
      lock.unlock();
      w(std::error_code{});
      return;
    }
    const std::uint64_t gen = ++generation_;
    // Before the waiter can be woken: a set() from another thread could
    // otherwise resume the waiter, whose next wait takes the same slot, while
    // this one still writes to it. The generation keeps a stale slot handler
    // from aborting a later waiter.
    if (slot.is_connected())
      slot.assign([self = shared_from_this(), gen](asio::cancellation_type) { self->abort(gen); });
    waiter_ = std::move(w);
  }

  void abort(std::uint64_t gen) {
    Waiter w;
    {
      std::lock_guard lock(m_);
      if (gen != generation_ || !waiter_) return;
      w = std::move(waiter_);
      waiter_ = nullptr;
    }
    w(asio::error::operation_aborted);
  }

  mutable std::mutex m_;
  bool set_ = false;
  std::uint64_t generation_ = 0;
  Waiter waiter_;
};

[[noreturn]] inline void throw_aborted() {
  throw std::system_error(asio::error::operation_aborted);
}

}  // namespace korvane::async
