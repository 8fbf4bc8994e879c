// Long operations stop on their Cancel token or time limit: a server that
// accepts and never speaks must not hold the handshake.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <string>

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

// A connect that no answer ends (the server's queue is full, so its SYNs are
// dropped) gives up at its limit or at once on its stop, and says which; a
// stop that came before it starts no connect at all. One that is answered
// is a working stream.
TEST(Limits, AConnectGivesUpAtItsLimitOrItsStop) {
  enum class How { Limit, Stop, StoppedBefore, Answered };
  for (How how : {How::Limit, How::Stop, How::StoppedBefore, How::Answered}) {
    SCOPED_TRACE(int(how));
    std::error_code got;
    bool connected = false;
    std::string echoed;
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      auto ex = io.get_executor();
      asio::ip::tcp::acceptor acc(ex);
      acc.open(asio::ip::tcp::v4());
      acc.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      acc.listen(0);
      asio::ip::tcp::socket filler(ex), peer(ex);
      if (how == How::Answered) acc.async_accept(peer, [](std::error_code) {});
      else filler.connect(acc.local_endpoint());  // the only place in the queue
      Cancel stop;
      if (how == How::StoppedBefore) stop.cancel();
      asio::steady_timer stopper(ex, 100ms);
      if (how == How::Stop) stopper.async_wait([stop](std::error_code e) { if (!e) stop.cancel(); });
      const auto limit = how == How::Limit ? std::chrono::steady_clock::duration(200ms) : 30s;
      started = std::chrono::steady_clock::now();
      auto s = co_await connect_tcp_within("127.0.0.1", acc.local_endpoint().port(), limit, stop, got);
      took = std::chrono::steady_clock::now() - started;
      stopper.cancel();
      connected = bool(s);
      if (!s) co_return;
      std::error_code ec;
      std::uint8_t hi[2] = {'h', 'i'};
      co_await s->write_all(hi, ec);
      std::array<std::uint8_t, 2> back{};
      co_await asio::async_read(peer, asio::buffer(back), asio::redirect_error(asio::use_awaitable, ec));
      echoed.assign(back.begin(), back.end());
    });
    switch (how) {
      case How::Limit:
        EXPECT_FALSE(connected);
        EXPECT_EQ(got, asio::error::timed_out) << got.message();
        EXPECT_GE(took, 200ms);
        break;
      case How::Stop:
      case How::StoppedBefore:
        EXPECT_FALSE(connected);
        EXPECT_EQ(got, asio::error::operation_aborted) << got.message();
        break;
      case How::Answered:
        EXPECT_TRUE(connected) << got.message();
        EXPECT_FALSE(got);
        EXPECT_EQ(echoed, "hi");
        break;
    }
    // Nothing waited for the 30 s limit.
    EXPECT_LT(took, 20s);
  }
}

}  // namespace
}  // namespace korvane::ssh::proto
