#pragma once
// What the session benches share: a session's dial over the tests' signed-in
// connection to a private sshd, a pause on the caller's executor, and
// terminal events run where they are raised.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "testsupport/session/proto_transport.h"
#include "core/session/service.h"
#include "ssh/proto/tests/client_util.cpp"  // the signed-in test connection

namespace korvane::bench {

inline asio::awaitable<Expected<std::shared_ptr<core::session::SessionTransport>, ssh::SshError>> dial(
    int port, std::filesystem::path key, Cancel) {
  ssh::proto::testing::Login login{.key = key};
  auto c = co_await ssh::proto::testing::connect_client(port, login);
  if (!c) co_return std::unexpected(ssh::from_protocol(c.error()));
  co_return core::session::proto_transport(*c);
}

inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

inline term::Dispatcher inline_dispatch() {
  return [](std::function<void()> fn) {
    fn();
    return true;
  };
}

}  // namespace korvane::bench
