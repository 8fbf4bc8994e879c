// The transport's writer against a peer that stops taking bytes: whoever
// waits on it must learn how the stream ended, never hang, and the buffer
// under way must outlive nothing it is written from.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ssh/proto/messages.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "ssh/proto/transport.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Queues IGNORE messages until the writer stops getting rid of them (the
// kernel's buffers on both sides of the stalled relay are full, and a write
// is under way that cannot finish), then fills the send buffer behind it.
asio::awaitable<bool> fill_until_stuck(Transport& t) {
  Bytes pad(32 * 1024, 0x5a);
  for (int round = 0; round < 512; ++round) {
    for (int i = 0; i < 32; ++i) {
      Writer w = t.begin(msg::kIgnore);
      w.string(pad);
      if (!t.commit()) co_return false;
    }
    auto f = co_await t.flush({}, 200ms);
    if (f) continue;
    if (f.error().kind != ErrorKind::Timeout || !t.writer_busy()) co_return false;
    // And more than the send buffer holds, behind the batch that waits.
    while (t.writable()) {
      Writer w = t.begin(msg::kIgnore);
      w.string(pad);
      if (!t.commit()) co_return false;
    }
    co_return true;
  }
  co_return false;
}

// A transport signed in through the relay, which then stalls, with its
// writer stuck behind a full path; null when a step failed.
asio::awaitable<std::unique_ptr<Transport>> stuck_behind(asio::io_context& io, testsupport::TcpRelay& relay) {
  std::error_code ec;
  auto stream = co_await connect_tcp(io.get_executor(), "127.0.0.1", std::uint16_t(relay.port()), ec);
  EXPECT_TRUE(stream) << ec.message();
  if (!stream) co_return nullptr;
  auto t = std::make_unique<Transport>(std::move(stream), TransportConfig{});
  auto hs = co_await t->handshake();
  EXPECT_TRUE(hs) << (hs ? "" : hs.error().message);
  if (!hs) co_return nullptr;
  relay.stall(true);
  const bool stuck = co_await fill_until_stuck(*t);
  EXPECT_TRUE(stuck);
  if (!stuck) co_return nullptr;
  co_return t;
}

TEST(TransportWriter, TheWaitingWritersLearnHowAStalledStreamEnded) {
  testing::Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  enum class End { PeerCuts, WeClose };
  struct Case {
    const char* name;
    End end;
    ErrorKind kind;
  } cases[] = {
      {"the connection is cut", End::PeerCuts, ErrorKind::HangUp},
      {"we close the transport", End::WeClose, ErrorKind::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TcpRelay relay(sshd.port());
    testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      auto t = co_await stuck_behind(io, relay);
      if (!t) co_return;
      // A second writer waits for room while the first waits for the flush.
      std::optional<Expected<void>> room;
      asio::co_spawn(io, [&]() -> asio::awaitable<void> { room = co_await t->wait_writable({}, 20s); },
                     asio::detached);
      asio::co_spawn(io, [&, end = c.end]() -> asio::awaitable<void> {
        co_await pause(100ms);
        if (end == End::PeerCuts) relay.cut();
        else t->close();
      }, asio::detached);
      auto f = co_await t->flush({}, 20s);
      EXPECT_FALSE(f);
      if (!f) {
        EXPECT_EQ(kind_name(f.error().kind), std::string(kind_name(c.kind))) << f.error().message;
      }
      for (int i = 0; i < 500 && !room; ++i) co_await pause(10ms);
      EXPECT_TRUE(room.has_value()) << "the writer waiting for room was never woken";
      if (room) {
        EXPECT_FALSE(*room);
      }
      EXPECT_FALSE(t->alive());
    });
  }
}

// The transport goes while its writer is in the middle of a batch the peer
// does not take: the batch's buffer goes with it, and nothing writes from it
// afterwards (the sanitizer build sees any such write).
TEST(TransportWriter, GoneWhileABatchIsUnderWay) {
  testing::Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TcpRelay relay(sshd.port());
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    auto t = co_await stuck_behind(io, relay);
    if (!t) co_return;
    t.reset();
    co_await pause(200ms);
    relay.stall(false);
    co_await pause(200ms);
  });
}

// The send buffer's mark follows how fast the stream takes bytes: a fast
// stream is fed in large writes, a slow one keeps few bytes queued ahead of
// whatever is sent next.
TEST(TransportWriter, TheHighWaterMarkFollowsTheStreamsPace) {
  constexpr std::size_t low = Transport::kHighWater, high = Transport::kMaxHighWater;
  struct Row {
    const char* what;
    std::size_t mark, bytes;
    std::chrono::microseconds took;
    std::size_t want;
  };
  const Row rows[] = {
      {"a full batch taken at once moves halfway up", low, low, 10us, (low + high) / 2},
      {"one that took no measurable time too", low, low, 0us, (low + high) / 2},
      {"a slow link (1 MB/s) keeps the floor", low, low, 131ms, low},
      {"a slow batch moves a high mark halfway down", high, low, 131ms, (high + low) / 2},
      {"a pace between the bounds is its budget's worth", 512 * 1024, 256 * 1024, 1000us, 512 * 1024},
  };
  for (const auto& r : rows) EXPECT_EQ(Transport::next_high_water(r.mark, r.bytes, r.took), r.want) << r.what;

  // A real sshd that takes bytes as fast as they come: the mark rises.
  testing::Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto stream = co_await connect_tcp(io.get_executor(), "127.0.0.1", std::uint16_t(sshd.port()), ec);
    EXPECT_TRUE(stream) << ec.message();
    if (!stream) co_return;
    Transport t(std::move(stream), TransportConfig{});
    auto hs = co_await t.handshake();
    EXPECT_TRUE(hs) << (hs ? "" : hs.error().message);
    if (!hs) co_return;
    // Risen once more than the floor waits and the buffer still takes more.
    Bytes pad(32 * 1024, 0x5a);
    bool rose = false;
    for (int i = 0; i < 4096 && !rose; ++i) {
      auto room = co_await t.wait_writable({}, 20s);
      EXPECT_TRUE(room);
      if (!room) co_return;
      Writer w = t.begin(msg::kIgnore);
      w.string(pad);
      EXPECT_TRUE(t.commit());
      rose = t.writable() && t.queued_output().size() >= low;
    }
    EXPECT_TRUE(rose);
    // Never past the top.
    while (t.writable() && t.queued_output().size() <= high) {
      Writer w = t.begin(msg::kIgnore);
      w.string(pad);
      EXPECT_TRUE(t.commit());
    }
    EXPECT_FALSE(t.writable());
    EXPECT_LE(t.queued_output().size(), high + pad.size() + 64);
    EXPECT_TRUE(co_await t.flush({}, 20s));
  });
}

}  // namespace
}  // namespace korvane::ssh::proto
