// A session's remote service against a real sshd: a query, an exec stream and
// a stream to a Unix socket, each on a channel of its own.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "common/async/deadline.h"
#include "core/services/input_sink.h"
#include "core/services/remote_service.h"
#include "core/session/connection_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::services {
namespace {

using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
using Conn = std::shared_ptr<ssh::connection::Connection>;

asio::awaitable<Conn> connect(Sshd& sshd) {
  auto hop = session::testing::signed_in_hop(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
  std::vector<session::DialHop> hops;
  hops.push_back(std::move(hop));
  auto c = co_await session::connect_hops(std::move(hops), Cancel{});
  EXPECT_TRUE(c) << sshd.log();
  co_return c ? *c : nullptr;
}

asio::awaitable<std::string> read_to_end(ssh::proto::ByteStream& s) {
  std::string out;
  std::array<std::uint8_t, 4096> buf{};
  for (;;) {
    std::error_code ec;
    auto n = co_await s.read_some(buf, ec);
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  co_return out;
}

asio::awaitable<bool> write(ssh::proto::ByteStream& s, std::string_view text) {
  std::error_code ec;
  co_await s.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ec);
  co_return !ec;
}

TEST(SessionRemote, QueriesAndStreamsRunOnChannelsOfTheSessionsConnection) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Conn c = co_await connect(sshd);
    if (!c) co_return;
    SessionRemote remote([c] { return c; });

    auto q = co_await remote.query("printf 'one\\ntwo'; echo oops >&2; exit 3");
    EXPECT_TRUE(q) << (q ? "" : q.error().key);
    if (q) {
      EXPECT_EQ(q->out, "one\ntwo");
      EXPECT_EQ(q->err, "oops\n");
      EXPECT_EQ(q->status, 3u);
      EXPECT_FALSE(q->truncated);
    }

    // Two streams at once: each is its own channel.
    auto a = co_await remote.open_exec_stream("cat");
    auto b = co_await remote.open_exec_stream("tr a-z A-Z");
    EXPECT_TRUE(a && b);
    if (!a || !b) co_return;
    EXPECT_TRUE(co_await write(**b, "shouted\n"));
    EXPECT_TRUE(co_await write(**a, "echoed\n"));
    (*a)->shutdown_send();
    (*b)->shutdown_send();
    EXPECT_EQ(co_await read_to_end(**a), "echoed\n");
    EXPECT_EQ(co_await read_to_end(**b), "SHOUTED\n");

    // The connection still answers queries after its streams ended.
    auto again = co_await remote.query("echo still");
    EXPECT_TRUE(again && again->out == "still\n");
    co_await c->close();
  });
}

// A Unix socket on the server's side (the server runs on this machine) that
// answers one client with "got:" and what it read.
class EchoSocket {
public:
  explicit EchoSocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 1) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~EchoSocket() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }

private:
  void serve() {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string got;
    char buf[256];
    for (;;) {  // until the client's half close
      auto n = ::read(client, buf, sizeof(buf));
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    const std::string reply = "got:" + got;
    (void)!::write(client, reply.data(), reply.size());
    ::close(client);
  }

  std::filesystem::path path_;
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

TEST(SessionRemote, SocketStreamReachesAUnixSocketOnTheServer) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir dir;
  const auto path = dir / "mux.sock";
  EchoSocket echo(path);
  ASSERT_TRUE(echo.ok());
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Conn c = co_await connect(sshd);
    if (!c) co_return;
    SessionRemote remote([c] { return c; });
    auto s = co_await remote.open_socket_stream(path.string());
    EXPECT_TRUE(s) << (s ? "" : s.error().key) << sshd.log();
    if (s) {
      EXPECT_TRUE(co_await write(**s, "hello"));
      (*s)->shutdown_send();
      EXPECT_EQ(co_await read_to_end(**s), "got:hello");
    }
    // No socket there: the server refuses the channel.
    auto none = co_await remote.open_socket_stream((dir / "absent.sock").string());
    EXPECT_FALSE(none);
    co_await c->close();
  });
}

TEST(SessionRemote, WithoutALiveConnectionEveryOperationFailsAsLost) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    SessionRemote nothing([] { return Conn(); });
    auto q = co_await nothing.query("true");
    EXPECT_EQ(q.error().key, "core.connection_lost");
    auto e = co_await nothing.open_exec_stream("cat");
    EXPECT_EQ(e.error().key, "core.connection_lost");
    auto s = co_await nothing.open_socket_stream("/tmp/x.sock");
    EXPECT_EQ(s.error().key, "core.connection_lost");

    // A connection that has been closed since.
    Conn c = co_await connect(sshd);
    if (!c) co_return;
    co_await c->close();
    SessionRemote closed([c] { return c; });
    auto late = co_await closed.query("true");
    EXPECT_FALSE(late);
  });
}

// The sink's resize reaches the server's pseudo-terminal; the shell reports it.
TEST(SessionInputSink, ResizeThroughAShellChannelReachesTheServersTerminal) {
  using namespace std::chrono_literals;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Conn c = co_await connect(sshd);
    if (!c) co_return;
    auto transport = session::connection_transport(c);
    auto shell = co_await transport->open_shell(std::nullopt, {80, 24, 8, 17}, Cancel{});
    EXPECT_TRUE(shell);
    if (!shell) co_return;
    auto size = std::make_shared<ChannelSize>(c->executor(), *shell);
    auto input = std::make_shared<SessionInputChannel>();
    SessionInputSink sink(input, size);
    sink.resize({132, 43, 9, 18});

    // Ask until the shell reports the new size: the change and the question
    // travel separately, so an early answer may still show the old one.
    async::Deadline limit(io.get_executor(), {}, async::TimeLimit(10s));
    std::string seen;
    bool resized = false;
    for (int round = 0; round < 50 && !resized && !limit.expired(); ++round) {
      sink.write("stty size\n");
      while (auto m = input->try_receive()) {
        auto w = co_await (*shell)->write(m->bytes.span(), limit.token());
        EXPECT_TRUE(w);
      }
      // Read until this round's answer (a line of two numbers) has come.
      for (;;) {
        auto msg = co_await (*shell)->next(limit.token());
        if (!msg) break;
        if (msg->kind != session::ShellMessage::Kind::Data) continue;
        seen.append(reinterpret_cast<const char*>(msg->data.data()), msg->data.size());
        if (seen.find("43 132") != std::string::npos) {
          resized = true;
          break;
        }
        if (seen.find("24 80") != std::string::npos) {
          seen.clear();  // the old size: ask again
          break;
        }
      }
    }
    EXPECT_TRUE(resized) << seen;
    (*shell)->close();
    size.reset();
    sink.resize({100, 30, 9, 18});  // the session's size target is gone: nothing happens
    co_await c->close();
  });
}

}  // namespace
}  // namespace korvane::core::services
