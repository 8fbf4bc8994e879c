// A session over the connection layer, signed in by the sign-in sequence, against a real sshd.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <functional>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "core/session/connection_transport.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/tcp_relay.h"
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

asio::awaitable<bool> eventually(const std::function<bool()>& ok) {
  for (int i = 0; i < 750; ++i) {
    if (ok()) co_return true;
    co_await pause(20ms);
  }
  co_return ok();
}

asio::awaitable<bool> screen_shows(const TerminalLink& link, std::string_view text) {
  for (int i = 0; i < 750; ++i) {
    if (testing::screen(link).find(text) != std::string::npos) co_return true;
    co_await pause(20ms);
  }
  co_return false;
}

// After a cut connection, a plain shell starts again in the directory it last
// reported when the user's setting says so (the escaped report decoded), and
// the banner names it; with the setting off the plain shell's terminal keeps
// what it showed and ends, with no new shell. A terminal running a command is
// opened again either way, and the setting is read once per recovery.
TEST(ConnectionTransport, ARecoveredShellStartsWhereItLastWasWhenTheSettingSaysSo) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir top("korvane-reopen");
  const auto dir = top / "my dir";
  std::filesystem::create_directory(dir);
  for (const bool setting : {true, false}) {
    SCOPED_TRACE(setting ? "setting on" : "setting off");
    testsupport::TcpRelay relay(sshd.port());
    run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      SessionService service(executor_scheduler(io.get_executor()), testing::inline_dispatch(), pty::ShellSources{});
      RemoteRequest r;
      r.terminal.size = {120, 30, 9, 18};
      r.title = "sshd";
      // The server's keys under the relay's port, where the client dials.
      std::string known = sshd.server().known_hosts();
      const std::string from = "]:" + std::to_string(sshd.port()) + " ", to = "]:" + std::to_string(relay.port()) + " ";
      for (auto at = known.find(from); at != std::string::npos; at = known.find(from, at + to.size()))
        known.replace(at, from.size(), to);
      r.dial = testing::signed_in_dialer(relay.port(), sshd.client_key(), known);
      r.options.keepalive_interval = 300ms;
      int reads = 0;
      r.options.reopen_shell = [&reads, setting]() -> asio::awaitable<bool> {
        ++reads;
        co_return setting;
      };
      auto opened = co_await service.open_session(std::move(r));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
      if (!opened) co_return;
      std::string url = "file://box";
      for (char ch : dir.string()) url += ch == ' ' ? std::string("%%20") : std::string(1, ch);
      EXPECT_TRUE(service.write_input(opened->attachment, "cd /; printf '\\033]7;" + url + "\\007'; echo RE''PORTED", true));
      EXPECT_TRUE(co_await screen_shows(*opened->link, "REPORTED\n")) << testing::screen(*opened->link);
      const TerminalSettings size{{120, 30, 9, 18}, 1000};
      const std::string run = "echo RAN-$((6*7)); exec cat";
      auto adding = service.add_command_terminal(opened->session, run, size);
      auto command = co_await std::move(adding);
      EXPECT_TRUE(command) << (command ? "" : command.error().key);
      if (!command) co_return;
      EXPECT_TRUE(co_await screen_shows(*command->link, "RAN-42")) << testing::screen(*command->link);
      relay.cut();
      // The command's terminal: opened again, the command run a second time.
      const std::function<bool()> ran_again = [&] {
        const auto text = testing::screen(*command->link);
        return text.find("RAN-42") != text.rfind("RAN-42");
      };
      auto rerun = eventually(ran_again);
      EXPECT_TRUE(co_await std::move(rerun)) << testing::screen(*command->link);
      EXPECT_EQ(relay.accepted(), 2);
      EXPECT_EQ(reads, 1);
      if (setting) {
        const std::string banner = "── Connection restored, new shell · requested directory: " + dir.string() + " ──";
        EXPECT_TRUE(co_await screen_shows(*opened->link, banner)) << testing::screen(*opened->link);
        EXPECT_TRUE(service.write_input(opened->attachment, "echo \"AT:$(pwd):\"", true));
        // Named: gcc 12 frees temporaries of a co_await operand too early.
        const std::string there = "AT:" + dir.string() + ":\n";
        EXPECT_TRUE(co_await screen_shows(*opened->link, there)) << testing::screen(*opened->link);
      } else {
        // No new shell: the tab's terminal ends (the window keeps what it
        // drew), and the session goes on for the command's terminal.
        const std::function<bool()> ended = [&] { return service.ended(opened->attachment); };
        auto ending = eventually(ended);
        EXPECT_TRUE(co_await std::move(ending));
        EXPECT_TRUE(opened->link->terminal()->closed());
        EXPECT_FALSE(service.write_input(opened->attachment, "echo nobody", true));
        EXPECT_FALSE(service.ended(command->attachment));
        const auto health = service.status(opened->session);
        EXPECT_TRUE(health && health->state == ReconnectState::Connected);
      }
      EXPECT_TRUE(service.shutdown({}, {}));
    });
  }
}

// A terminal opened in a folder the server named (the Files page's "open
// terminal here"): the shell starts there whatever the name holds, and nothing
// of the name runs; a folder gone by then leaves the shell where the server
// starts it instead of failing the terminal.
TEST(ConnectionTransport, ATerminalStartsInTheFolderAskedFor) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir top("korvane-here");
  const std::string base = top.path().string();
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), testing::inline_dispatch(), pty::ShellSources{});
    RemoteRequest r;
    r.terminal.size = {120, 30, 9, 18};
    r.title = "sshd";
    r.dial = signed_in_dialer(sshd);
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    const TerminalSettings size{{120, 30, 9, 18}, 1000};
    const std::string names[] = {"plain", "with space", "it's", "$(touch ran)", "-n", "semi;colon", "caf\xc3\xa9"};
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      const std::string folder = base + "/" + name;
      std::filesystem::create_directory(folder);
      auto t = co_await service.add_terminal(opened->session, size, folder);
      EXPECT_TRUE(t) << (t ? "" : t.error().key);
      if (!t) continue;
      EXPECT_TRUE(service.write_input(t->attachment, "echo \"AT:$(pwd):\"", true));
      const std::string there = "AT:" + folder + ":\n";
      EXPECT_TRUE(co_await screen_shows(*t->link, there)) << testing::screen(*t->link);
      service.detach(t->attachment);
      co_await pause(50ms);
    }
    EXPECT_FALSE(std::filesystem::exists(base + "/ran"));
    auto gone = co_await service.add_terminal(opened->session, size, base + "/gone");
    EXPECT_TRUE(gone) << (gone ? "" : gone.error().key);
    if (gone) {
      EXPECT_TRUE(service.write_input(gone->attachment, "echo A''LIVE", true));
      EXPECT_TRUE(co_await screen_shows(*gone->link, "ALIVE\n")) << testing::screen(*gone->link);
    }
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

}  // namespace
}  // namespace korvane::core::session
