// The session input sink against a real sshd's shell channel.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "common/async/deadline.h"
#include "core/services/input_sink.h"
#include "core/session/connection_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"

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
