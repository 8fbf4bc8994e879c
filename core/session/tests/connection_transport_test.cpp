// A session over the connection layer, signed in by the sign-in sequence, against a real sshd.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "core/session/connection_transport.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;

Dialer signed_in_dialer(Sshd& sshd) {
  return testing::signed_in_dialer(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(ConnectionTransport, OpensAShellThroughTheConnectionAndReadsItsOutput) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), testing::inline_dispatch(), pty::ShellSources{});
    RemoteRequest r;
    r.terminal.size = {100, 30, 9, 18};
    r.title = "sshd";
    r.dial = signed_in_dialer(sshd);
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    EXPECT_TRUE(service.write_input(opened->attachment, "stty size; echo V''IA-CONN", true));
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
      seen = testing::screen(*opened->link).find("VIA-CONN\n") != std::string::npos;
      if (!seen) co_await pause(20ms);
    }
    EXPECT_TRUE(seen) << testing::screen(*opened->link);
    EXPECT_NE(testing::screen(*opened->link).find("30 100"), std::string::npos) << testing::screen(*opened->link);
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

}  // namespace
}  // namespace korvane::core::session
