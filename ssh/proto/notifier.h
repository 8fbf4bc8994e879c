#pragma once
// A wake-all condition for coroutines on one executor: waiters re-check their
// condition after every wake-up. Checking and waiting cannot interleave with
// a notify because everything runs on the connection's executor.
#include <chrono>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace korvane::ssh::proto {

class Notifier {
public:
  explicit Notifier(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Wakes every waiter; a notify with no waiter is a no-op.
  void notify() { timer_.cancel(); }

private:
  asio::steady_timer timer_;
};

}  // namespace korvane::ssh::proto
