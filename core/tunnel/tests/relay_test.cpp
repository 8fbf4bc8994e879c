#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/tunnel/admission.h"
#include "core/tunnel/relay.h"
#include "ssh/proto/socket_stream.h"

namespace korvane::core::tunnel {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// What has arrived at a far end so far, without waiting.
Bytes drain(Socket& s) {
  Bytes out;
  std::error_code ec;
  s.non_blocking(true, ec);
  std::uint8_t buf[16384];
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Relays run on the runtime's plain executor that two threads run, and a stop
// comes at any moment while both directions copy: the relay must end as
// cancelled every time, with what it passed on intact so far (before, the
// copying and the stop raced off a strand and a stop could free the race
// under a side still running on the other thread).
TEST(Relay, AStopAtAnyMomentOnTwoThreadsEndsTheRelayCleanly) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread t1([&] { io.run(); }), t2([&] { io.run(); });
  const Bytes ab = pattern(48 * 1024, 1), ba = pattern(40 * 1024, 99);
  constexpr int kRuns = 1500;
  for (int i = 0; i < kRuns; ++i) {
    asio::io_context far_io;
    Socket a_near(io), a_far(far_io), b_near(io), b_far(far_io);
    asio::local::connect_pair(a_near, a_far);
    asio::local::connect_pair(b_near, b_far);
    asio::write(a_far, asio::buffer(ab));
    asio::write(b_far, asio::buffer(ba));
    ssh::proto::SocketStream<Socket> a(std::move(a_near)), b(std::move(b_near));
    Cancel stop;
    auto done = asio::co_spawn(io.get_executor(), pipe(a, b, stop), asio::use_future);
    for (int spin = 0; spin < (i * 37) % 400; ++spin) std::this_thread::yield();
    stop.cancel();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "run " << i;
    auto out = done.get();
    // Neither far side ends its data, so only the stop can end the relay.
    ASSERT_EQ(out.end, PipeEnd::Cancelled) << "run " << i;
    auto at_b = drain(b_far), at_a = drain(a_far);
    ASSERT_LE(at_b.size(), ab.size());
    ASSERT_LE(at_a.size(), ba.size());
    ASSERT_TRUE(std::equal(at_b.begin(), at_b.end(), ab.begin())) << "run " << i;
    ASSERT_TRUE(std::equal(at_a.begin(), at_a.end(), ba.begin())) << "run " << i;
  }
  guard.reset();
  t1.join();
  t2.join();
}

// A relay takes what already waits on a socket in the same turn: that read
// never waits, takes no more than has arrived, leaves the end to the next
// awaited read, and the stream's own waits still work after it.
TEST(Relay, ReadingWhatWaitsNeverWaitsAndLeavesTheEndToTheNextRead) {
  asio::io_context io;
  Socket near(io), far(io);
  asio::local::connect_pair(near, far);
  ssh::proto::SocketStream<Socket> s(std::move(near));
  std::uint8_t buf[8192];
  EXPECT_EQ(s.read_ready(buf), 0u) << "nothing has arrived yet";
  const Bytes sent = pattern(5000, 3);
  asio::write(far, asio::buffer(sent));
  ASSERT_EQ(s.read_ready(buf), sent.size());
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buf));
  EXPECT_EQ(s.read_ready(buf), 0u) << "all of it was taken";
  const Bytes later = pattern(100, 9);
  auto reading = asio::co_spawn(io, [&]() -> asio::awaitable<std::size_t> {
    std::error_code ec;
    co_return co_await s.read_some(buf, ec);
  }, asio::use_future);
  io.run_for(std::chrono::milliseconds(20));
  asio::write(far, asio::buffer(later));
  io.restart();
  io.run();
  ASSERT_EQ(reading.get(), later.size()) << "an awaited read still wakes for new data";
  far.shutdown(Socket::shutdown_send);
  EXPECT_EQ(s.read_ready(buf), 0u) << "the end is not a chunk";
  auto at_end = asio::co_spawn(io, [&]() -> asio::awaitable<std::error_code> {
    std::error_code ec;
    (void)co_await s.read_some(buf, ec);
    co_return ec;
  }, asio::use_future);
  io.restart();
  io.run();
  EXPECT_EQ(at_end.get(), asio::error::eof);
}

// Once both directions are over, both sides are closed and the relay says
// so before its own end is awaited: the far ends have everything and see the
// end at that moment. A failed direction ends it the same way. Never more
// than once, a stop included.
TEST(Relay, BothDirectionsOverClosesBothSidesAndSaysSoOnce) {
  enum class How { BothEnd, OneFails, Stopped };
  for (How how : {How::BothEnd, How::OneFails, How::Stopped}) {
    SCOPED_TRACE(int(how));
    asio::io_context io;
    Socket a_near(io), a_far(io), b_near(io), b_far(io);
    asio::local::connect_pair(a_near, a_far);
    asio::local::connect_pair(b_near, b_far);
    const Bytes ab = pattern(30000, 5), ba = pattern(20000, 6);
    asio::write(a_far, asio::buffer(ab));
    asio::write(b_far, asio::buffer(ba));
    if (how != How::Stopped) a_far.shutdown(Socket::shutdown_send);
    if (how == How::BothEnd) b_far.shutdown(Socket::shutdown_send);
    ssh::proto::SocketStream<Socket> a(std::move(a_near)), b(std::move(b_near));
    Cancel stop;
    int calls = 0;
    bool returned = false;
    Bytes at_a, at_b;
    auto closed = [&](const PipeOutcome& seen) {
      ++calls;
      EXPECT_EQ(seen.end, how == How::BothEnd ? PipeEnd::Completed : PipeEnd::Failed);
      EXPECT_EQ(seen.b_to_a, ba.size());
      EXPECT_FALSE(returned);
      at_b = drain(b_far);
      at_a = drain(a_far);
    };
    auto done = asio::co_spawn(io, [&]() -> asio::awaitable<PipeOutcome> {
      auto out = co_await pipe(a, b, stop, closed);
      returned = true;
      co_return out;
    }, asio::use_future);
    io.run_for(std::chrono::milliseconds(50));
    if (how == How::OneFails) b_far.close();  // B goes away without an end of its data
    if (how == How::Stopped) stop.cancel();
    io.restart();
    io.run();
    const auto out = done.get();
    if (how == How::Stopped) {
      EXPECT_EQ(out.end, PipeEnd::Cancelled);
      EXPECT_LE(calls, 1);
      continue;
    }
    EXPECT_EQ(out.end, how == How::BothEnd ? PipeEnd::Completed : PipeEnd::Failed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(at_a, ba);
    if (how == How::BothEnd) EXPECT_EQ(at_b, ab);
    // The near side is closed: A's far end reads the end, not a wait.
    std::uint8_t one;
    std::error_code ec;
    a_far.non_blocking(true, ec);
    (void)a_far.read_some(asio::buffer(&one, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }
}

// A connection gives its slot back when its relay says it is closed, while
// the rest of its task still runs: the next connection is admitted then, and
// the task's own end gives nothing back a second time.
TEST(Admission, ASlotComesBackWhenTheConnectionIsClosedAndOnlyOnce) {
  asio::io_context io;
  ListenerShare share;
  share.stats = std::make_shared<TunnelStats>();
  share.connections = Slots::make(1);
  share.executor = io.get_executor();
  int changes = 0;
  share.on_change = [&] { ++changes; };
  asio::steady_timer linger(io, std::chrono::hours(1));
  bool first_ended = false;
  admit_connection([&](ConnectionDone done) -> asio::awaitable<void> {
    done();
    done();
    std::error_code ec;
    co_await linger.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    first_ended = true;
  }, "first", share);
  io.poll();
  EXPECT_FALSE(first_ended);
  EXPECT_EQ(share.stats->active.load(), 0u);
  EXPECT_EQ(share.connections->available(), 1u);
  bool second_ran = false;
  admit_connection([&](ConnectionDone) -> asio::awaitable<void> {
    second_ran = true;
    co_return;
  }, "second", share);
  io.poll();
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(share.stats->admitted.load(), 2u);
  EXPECT_EQ(share.stats->refused.load(), 0u);
  linger.cancel();
  io.poll();
  EXPECT_TRUE(first_ended);
  EXPECT_EQ(share.connections->available(), 1u) << "a slot given back twice";
  EXPECT_EQ(share.stats->active.load(), 0u);
  EXPECT_EQ(changes, 4);  // in and out, once per connection
}

}  // namespace
}  // namespace korvane::core::tunnel
