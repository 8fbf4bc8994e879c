// Resizing and the decisions around a control client's end, against tmux 3.3a.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "mux/tests/tmux_peer.h"
#include "mux/tmux/session_control.h"
#include "testsupport/testsupport.h"

namespace korvane::mux::tmux::control {
namespace {

using testsupport::TmuxServer;

// Reads the size through a separate tmux call, so the test checks what the server applied and not
// what the client believes. Only the first output line is returned; without a newline `find` gives
// npos and the whole output comes back.
std::string window_size(const TmuxServer& server, const std::string& window) {
  auto r = server.tmux({"display-message", "-p", "-t", window, "#{window_width}x#{window_height}"});
  return r.output.substr(0, r.output.find('\n'));
}

TEST(ResizerTest, BurstsBecomeOnePassOfPerWindowSizes) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  TmuxServer server;
  // Adds the second window, so that "@1" exists when a size is set for it below.
  EXPECT_EQ(server.tmux({"new-window", "-t", "main"}).status, 0);
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions o;
    auto attaching = testing::attach(server, std::move(o));
    auto c = co_await std::move(attaching);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto resizer = std::make_shared<Resizer>(*c);
    Cancel stop;
    asio::co_spawn(co_await asio::this_coro::executor, resizer->run(Resizer::Size{90, 25}, stop), asio::detached);
    // No co_await stands between these calls, so the resizer's task, which shares this thread,
    // gets no turn until all sizes are set. The last one for "@0" wins: 70 + 9 = 79 columns.
    for (int i = 0; i < 10; ++i) resizer->set("@0", {std::uint16_t(70 + i), 20});
    resizer->set("@1", {0, 60000});  // out of bounds: kept within
    resizer->set("%0", {50, 10});    // not a window: not sent
    EXPECT_TRUE(co_await testing::eventually([&] { return window_size(server, "@0") == "79x20"; }));
    EXPECT_EQ(resizer->passes(), 1u);
    // The width of 0 is raised to 1. Only that prefix is checked, so the height is left open.
    EXPECT_TRUE(co_await testing::eventually([&] { return window_size(server, "@1").starts_with("1x"); }));
    stop.cancel();
    co_await (*c)->detach();
  });
}

TEST(EndDecisionTest, WhatFollowsTheEndOfAClient) {
  using K = EndStep::Kind;
  // One limiter and one fixed time serve all the calls below, so their order matters: the three
  // failures fall at the same instant, and the third one has to fall back.
  RestartLimiter lim;
  const auto now = RestartLimiter::Clock::now();
  EXPECT_EQ(decide_end(Outcome::detached, false, Existence::unknown, lim, now).kind, K::nothing);
  EXPECT_EQ(decide_end(Outcome::exited, true, Existence::unknown, lim, now).kind, K::closed);
  EXPECT_EQ(decide_end(Outcome::lost, false, Existence::no, lim, now).kind, K::gone);
  EXPECT_EQ(decide_end(Outcome::exited, false, Existence::unknown, lim, now).kind, K::reattach);
  auto first = decide_end(Outcome::failed, false, Existence::unknown, lim, now);
  EXPECT_EQ(first.kind, K::reattach);
  EXPECT_EQ(first.delay, std::chrono::milliseconds(500));
  EXPECT_EQ(decide_end(Outcome::failed, false, Existence::unknown, lim, now).kind, K::reattach);
  EXPECT_EQ(decide_end(Outcome::failed, false, Existence::unknown, lim, now).kind, K::fall_back);
}

}  // namespace
}  // namespace korvane::mux::tmux::control
