#pragma once
// Test helpers: a recording pane sink and a control client of a real tmux
// 3.3a server over pipes, run on a test io_context.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mux/tmux/client.h"
#include "testsupport/tmux_server.h"

namespace korvane::mux::tmux::testing {

class RecordingSink : public control::PaneSink {
public:
  asio::awaitable<void> output(std::string_view pane, std::string_view bytes) override {
    {
      std::lock_guard l(m_);
      out_[std::string(pane)].append(bytes);
    }
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (stalled) {
      t.expires_after(std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  void event(const control::ClientEvent& e) override {
    std::lock_guard l(m_);
    events_.push_back(e);
  }
  std::string output_of(const std::string& pane) const {
    std::lock_guard l(m_);
    auto it = out_.find(pane);
    return it == out_.end() ? std::string() : it->second;
  }
  // Searches in place: a flood's record can be large.
  bool contains(const std::string& pane, std::string_view text) const {
    std::lock_guard l(m_);
    auto it = out_.find(pane);
    return it != out_.end() && it->second.find(text) != std::string::npos;
  }
  void forget(const std::string& pane) {
    std::lock_guard l(m_);
    out_.erase(pane);
  }
  std::size_t count(control::ClientEvent::Kind k) const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.kind == k;
    return n;
  }
  std::atomic<bool> stalled{false};  // while set, output waits: a stalled reader

private:
  mutable std::mutex m_;
  std::map<std::string, std::string> out_;
  std::vector<control::ClientEvent> events_;
};

// Runs `body` on a fresh io_context until every task has ended.
void run(const std::function<asio::awaitable<void>()>& body);
// Polls `cond` every 20 ms for at most `limit`.
asio::awaitable<bool> eventually(std::function<bool()> cond,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
// tmux -L NAME -f /dev/null -u -C attach -t TARGET over pipes, with its error stream.
asio::awaitable<MuxResult<std::shared_ptr<control::Client>>> attach(const testsupport::TmuxServer& server,
                                                                    control::StartOptions options,
                                                                    std::string target = "$0",
                                                                    std::vector<std::string> extra = {});

}  // namespace korvane::mux::tmux::testing
