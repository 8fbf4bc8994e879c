// The multiplexer code's transport over a real sshd: SSH failures as the four
// kinds, a command's collected result (with its input, read to its exit), an
// exec stream with its error text, a Unix socket on the server.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "core/session/ssh_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/connection/connection.h"
#include "ssh/proto/byte_stream.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using mux::TransportError;
using ssh::SshErrorKind;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;

TEST(SshTransport, SshFailuresBecomeTheFourKindsByRoad) {
  struct Case {
    SshErrorKind ssh;
    TransportError command, unix_socket;
  };
  const Case cases[] = {
      {SshErrorKind::Transport, TransportError::Disconnected, TransportError::Disconnected},
      {SshErrorKind::Disconnected, TransportError::Disconnected, TransportError::Disconnected},
      {SshErrorKind::GatewayForwardingDenied, TransportError::Denied, TransportError::Denied},
      {SshErrorKind::GatewayBusy, TransportError::Denied, TransportError::Denied},
      {SshErrorKind::GatewayTargetUnreachable, TransportError::Other, TransportError::Denied},
      {SshErrorKind::Timeout, TransportError::Timeout, TransportError::Timeout},
      {SshErrorKind::ConnectionRefused, TransportError::Other, TransportError::Other},
      {SshErrorKind::Cancelled, TransportError::Other, TransportError::Other},
      {SshErrorKind::AuthFailed, TransportError::Other, TransportError::Other},
      {SshErrorKind::Unsupported, TransportError::Other, TransportError::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ssh::kind_name(c.ssh)));
    const auto command = transport_failure(ssh::SshError::of(c.ssh), TransportRoad::command);
    const auto unix_socket = transport_failure(ssh::SshError::of(c.ssh), TransportRoad::unix_socket);
    EXPECT_EQ(command.kind, c.command);
    EXPECT_EQ(unix_socket.kind, c.unix_socket);
    EXPECT_EQ(command.detail, ssh::kind_name(c.ssh));
    // Only a socket nobody listens on is told apart from a refused forward.
    EXPECT_FALSE(command.target_unreachable);
    EXPECT_EQ(unix_socket.target_unreachable, c.ssh == SshErrorKind::GatewayTargetUnreachable);
  }
}

asio::awaitable<std::string> read_until(ssh::proto::ByteStream& s, std::string_view want) {
  std::string got;
  std::uint8_t buf[512];
  while (got.find(want) == std::string::npos) {
    std::error_code ec;
    const auto n = co_await s.read_some(buf, ec);
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), n);
  }
  co_return got;
}

TEST(SshTransport, ACommandAnExecStreamAndAUnixSocketOverARealServer) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir dir("korvane-transport");
  const auto socket_path = (dir / "echo.sock").string();
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::vector<DialHop> hops;
    hops.push_back(testing::signed_in_hop(sshd.port(), sshd.client_key(), sshd.server().known_hosts()));
    auto connecting = connect_hops(std::move(hops), Cancel{});
    auto connected = co_await std::move(connecting);
    EXPECT_TRUE(connected) << sshd.log();
    if (!connected) co_return;
    SshTransport transport(*connected);

    // A command: both streams and the exit status.
    // Temporaries stay out of co_await expressions: g++ 12 frees them twice.
    auto running = transport.query({.command = "printf out; printf err >&2; exit 3"});
    auto ran = co_await std::move(running);
    EXPECT_TRUE(ran);
    if (ran) {
      EXPECT_EQ(ran->out, "out");
      EXPECT_EQ(ran->err, "err");
      EXPECT_EQ(ran->status, std::optional<std::uint32_t>(3));
      EXPECT_FALSE(ran->truncated);
    }
    // The caller's limits hold: output past the bytes given is cut, a command
    // past the time given is a time-out.
    auto cutting = transport.query({.command = "head -c 100000 /dev/zero", .max_bytes = 1000});
    auto cut = co_await std::move(cutting);
    EXPECT_TRUE(cut && cut->truncated && cut->out.size() == 1000u);
    auto sleeping = transport.query({.command = "sleep 30", .limit = 300ms});
    auto slow = co_await std::move(sleeping);
    EXPECT_TRUE(!slow && slow.error().kind == TransportError::Timeout);

    // An exec stream: what is written comes back, the error text is kept.
    auto execing = transport.open_exec("printf refused-text >&2; cat", 4096);
    auto exec = co_await std::move(execing);
    EXPECT_TRUE(exec);
    if (exec) {
      std::error_code ec;
      co_await exec->io->write_all(as_bytes(std::string_view("round trip\n")), ec);
      EXPECT_FALSE(ec);
      auto reading = read_until(*exec->io, "round trip\n");
      EXPECT_NE((co_await std::move(reading)).find("round trip\n"), std::string::npos);
      std::string err;
      for (int i = 0; i < 200 && err.empty(); ++i) {
        auto asking = exec->error_text();
        err = co_await std::move(asking);
        if (err.empty()) co_await asio::steady_timer(io, 20ms).async_wait(asio::use_awaitable);
      }
      EXPECT_EQ(err, "refused-text");
      exec->io->close();
    }

    // A Unix socket nobody listens on is Denied, told apart as unreachable.
    auto probing = transport.open_unix(socket_path);
    auto missing = co_await std::move(probing);
    EXPECT_TRUE(!missing && missing.error().kind == TransportError::Denied && missing.error().target_unreachable)
        << (missing ? "opened" : missing.error().detail);

    // One that listens echoes a line back.
    asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(socket_path));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto peer = co_await acceptor.async_accept(asio::use_awaitable);
          char buf[64];
          const auto n = co_await peer.async_read_some(asio::buffer(buf), asio::use_awaitable);
          co_await asio::async_write(peer, asio::buffer(buf, n), asio::use_awaitable);
        },
        asio::detached);
    auto opening = transport.open_unix(socket_path);
    auto opened = co_await std::move(opening);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().detail);
    if (opened) {
      std::error_code ec;
      co_await (*opened)->write_all(as_bytes(std::string_view("ping\n")), ec);
      auto echo = read_until(**opened, "ping\n");
      EXPECT_EQ(co_await std::move(echo), "ping\n");
      (*opened)->close();
    }
    co_await (*connected)->close();
  });
}

// herdr's and tmux's command lines: text on standard input, and an output cut
// at the caller's bytes whose command still tells how it ended.
TEST(SshTransport, ACommandReadsItsInputAndRunsToItsExitPastTheBytesKept) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    std::vector<DialHop> hops;
    hops.push_back(testing::signed_in_hop(sshd.port(), sshd.client_key(), sshd.server().known_hosts()));
    auto connecting = connect_hops(std::move(hops), Cancel{});
    auto connected = co_await std::move(connecting);
    EXPECT_TRUE(connected) << sshd.log();
    if (!connected) co_return;
    SshTransport transport(*connected);

    // The input reaches the command and ends, so a reader of it finishes.
    auto reading = transport.query({.command = "tr a-z A-Z; echo end", .input = "typed text\nsecond line\n"});
    auto read = co_await std::move(reading);
    EXPECT_TRUE(read && read->out == "TYPED TEXT\nSECOND LINE\nend\n" && read->status == 0u)
        << (read ? read->out : read.error().detail);
    // A command that never reads it still runs.
    auto ignoring = transport.query({.command = "exit 2", .input = "unread"});
    auto ignored = co_await std::move(ignoring);
    EXPECT_TRUE(ignored && ignored->status == std::optional<std::uint32_t>(2));

    // Far more output than the channel's window: cut at the bytes given
    // either way; only when read to the exit does the writer finish its work
    // (a closed channel ends it before the exit the status would tell).
    struct Case {
      bool read_to_exit;
      bool finished;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
      SCOPED_TRACE(c.read_to_exit);
      auto cutting = transport.query({.command = "head -c 6000000 /dev/zero && exit 4",
                                      .max_bytes = 1000,
                                      .read_to_exit = c.read_to_exit});
      auto cut = co_await std::move(cutting);
      EXPECT_TRUE(cut);
      if (!cut) continue;
      EXPECT_TRUE(cut->truncated);
      EXPECT_EQ(cut->out.size(), 1000u);
      EXPECT_EQ(cut->status == std::optional<std::uint32_t>(4), c.finished);
    }
    // Read to its exit, a command past its time is still a time-out.
    auto sleeping = transport.query({.command = "sleep 30", .limit = 300ms, .input = "x", .read_to_exit = true});
    auto slow = co_await std::move(sleeping);
    EXPECT_TRUE(!slow && slow.error().kind == TransportError::Timeout);
    co_await (*connected)->close();
  });
}

}  // namespace
}  // namespace korvane::core::session
