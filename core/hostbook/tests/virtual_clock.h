#pragma once
// A flush clock the test drives: no real time passes.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/hostbook/workspace/flush.h"

namespace korvane::core::hostbook::testing {

// Virtual time: a sleep moves the clock to its end at once, after an
// optional hook (which may close the host book).
class VirtualClock final : public FlushClock {
public:
  FlushClock::TimePoint now() override {
    std::lock_guard l(m_);
    return t_;
  }
  asio::awaitable<void> sleep_until(FlushClock::TimePoint t) override {
    std::function<void()> hook;
    {
      std::lock_guard l(m_);
      ++sleeps_;
      hook = std::exchange(on_sleep_, nullptr);
    }
    if (hook) hook();
    std::shared_future<void> gate;
    {
      std::lock_guard l(m_);
      gate = gate_;
    }
    // The test decides when time may pass. Waited for without blocking the
    // worker: each worker runs everything placed on it, the test's own calls too.
    while (gate.valid() && gate.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await tick.async_wait(asio::use_awaitable);
    }
    std::lock_guard l(m_);
    if (t > t_) t_ = t;
    co_return;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard l(m_);
    t_ += d;
  }
  int sleeps() {
    std::lock_guard l(m_);
    return sleeps_;
  }
  // Sleeps wait until release().
  void hold() {
    std::lock_guard l(m_);
    open_ = {};
    gate_ = open_.get_future().share();
  }
  void release() {
    std::lock_guard l(m_);
    open_.set_value();
    gate_ = {};
  }
  void on_next_sleep(std::function<void()> f) {
    std::lock_guard l(m_);
    on_sleep_ = std::move(f);
  }

private:
  std::mutex m_;
  FlushClock::TimePoint t_{std::chrono::seconds(1000)};
  int sleeps_ = 0;
  std::function<void()> on_sleep_;
  std::promise<void> open_;
  std::shared_future<void> gate_;
};

}  // namespace korvane::core::hostbook::testing
