// Long operations stop on their Cancel token or time limit: a server that
// accepts and never speaks must not hold the handshake.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include "ssh/proto/tests/client_util.h"

namespace korvane::ssh::proto {
namespace {

using namespace std::chrono_literals;

TEST(Limits, SilentServerStopsTheHandshake) {
  struct Case {
    const char* name;
    bool cancel;  // else a time limit
    ErrorKind want;
  };
  for (auto c : {Case{"time limit", false, ErrorKind::Timeout}, Case{"cancel", true, ErrorKind::Closed}}) {
    SCOPED_TRACE(c.name);
    Error got{ErrorKind::Other, 0, "not run"};
    bool alive_after = true;
    testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      auto ex = io.get_executor();
      asio::ip::tcp::acceptor acc(ex, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      asio::ip::tcp::socket peer(ex);
      acc.async_accept(peer, [](std::error_code) {});
      std::error_code ec;
      auto stream = co_await connect_tcp(ex, "127.0.0.1", acc.local_endpoint().port(), ec);
      if (!stream) {
        ADD_FAILURE() << ec.message();
        co_return;
      }
      Transport t(std::move(stream), TransportConfig{});
      Cancel token;
      asio::steady_timer canceller(ex, 100ms);
      if (c.cancel) canceller.async_wait([token](std::error_code e) { if (!e) token.cancel(); });
      async::TimeLimit limit;
      if (!c.cancel) limit = 150ms;
      auto r = co_await t.handshake(token, limit);
      if (!r) got = r.error();
      alive_after = t.alive();
      canceller.cancel();
    });
    EXPECT_EQ(got.kind, c.want) << got.message;
    EXPECT_FALSE(alive_after);  // a stopped handshake ends the transport
  }
}

}  // namespace
}  // namespace korvane::ssh::proto
