#pragma once
// The agent endpoint on an io_context thread of its own, for tests: its one
// report, and its end after the cancel.
#include <cstddef>  // before asio

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/keyring/agent_endpoint.h"

namespace korvane::core::keyring::testing {

struct Endpoint {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  Cancel cancel;
  std::promise<EndpointReport> reported;
  std::promise<void> ended;
  std::jthread thread;

  Endpoint(std::shared_ptr<ssh::AgentKeySource> source, EndpointOptions options) {
    asio::co_spawn(
        io,
        [this, source, options]() -> asio::awaitable<void> {
          auto running = run_agent_endpoint(
              source, [this](EndpointReport r) { reported.set_value(std::move(r)); }, cancel, options);
          co_await std::move(running);
          ended.set_value();
        },
        asio::detached);
    thread = std::jthread([this] { io.run(); });
  }
  EndpointReport report() {
    auto f = reported.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }
  void stop() {
    cancel.cancel();
    auto f = ended.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    work.reset();
  }
  ~Endpoint() {
    cancel.cancel();
    work.reset();
  }
};

}  // namespace korvane::core::keyring::testing
