/*
 * Holds for each (key, pane) the earliest time of its next send; wait_turn sleeps out what is
 * left, and sent must follow each send, since waiting alone reserves nothing.
 */
#include "core/mux/send_pacing.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/mux/manager_state.h"

namespace korvane::core::multiplexer {

std::chrono::nanoseconds SendPacing::wait_for(const std::string& key, const std::string& pane) const {
  auto it = next_send_.find({key, pane});
  if (it == next_send_.end()) return {};
  const auto now = clock_();
  // After a send at 1000 ms, asking at 1060 gives 90 ms, and from 1150 on zero.
  return it->second > now ? it->second - now : std::chrono::nanoseconds{};
}

void SendPacing::sent(const std::string& key, const std::string& pane) {
  next_send_[{key, pane}] = clock_() + kGap;
}

asio::awaitable<void> wait_turn(ManagerState& state, std::string key, std::string pane) {
  const auto wait = state.send_wait(key, pane);
  if (wait <= std::chrono::nanoseconds{}) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor, wait);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace korvane::core::multiplexer
