#pragma once
// When each pane may next be sent to: keys and replies to one pane go at
// least a gap apart, whichever task sends them, so an agent's dialog reads
// every key on its own.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

namespace korvane::core::multiplexer {

class ManagerState;

class SendPacing {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kGap{150};

  explicit SendPacing(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}
  // How long before the pane's turn; zero when it is already.
  std::chrono::nanoseconds wait_for(const std::string& key, const std::string& pane) const;
  // A send went out: the next one waits the gap.
  void sent(const std::string& key, const std::string& pane);

private:
  Clock clock_;
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> next_send_;
};

// Sleeps until the pane's turn (at once when it is already). Two tasks are
// kept apart only in the order they pass here; there is no queue.
asio::awaitable<void> wait_turn(ManagerState& state, std::string key, std::string pane);

}  // namespace korvane::core::multiplexer
