// The control client over a real sshd exec channel (no pty) to tmux 3.3a.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "core/session/ssh_transport.h"
#include "mux/tests/tmux_peer.h"
#include "mux/tmux/client.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/session_control.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::mux::tmux {
namespace {

using namespace ssh::connection;
using control::Outcome;
using ssh::proto::testing::Sshd;
using testing::eventually;
using testing::RecordingSink;
using testsupport::TmuxServer;

// Runs the body on an authenticated connection to the test sshd. The shared helper calls back only
// once it has a connection, so a failed connect would skip the body and its checks without a word;
// the flag turns that into a failure that shows sshd's log. The flag is read right after the
// helper returns, so the helper has to block until the body is done.
void on_connection(Sshd& sshd, const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body) {
  bool connected = false;
  ssh::connection::testing::on_connection(sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
                                          [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
                                            connected = true;
                                            auto task = body(std::move(c));
                                            co_await std::move(task);
                                          });
  EXPECT_TRUE(connected) << sshd.log();
}

// Follows one attached client from restore through typing and resizing to detach. Text is put on
// the screen before the attach, so finding it in the sink shows that the restore works and not
// only the live stream.
TEST(ClientSshd, AttachesOverAnExecChannelAndDrivesThePane) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  // The shell works out 3*11, so "over-ssh-33" occurs only in the command's output. The echo of
  // the typed line holds the expression and cannot satisfy the wait.
  server.send_keys({"echo over-ssh-$((3*11))", "Enter"});
  ASSERT_TRUE(server.wait_for_text("over-ssh-33"));
  const auto socket = server.socket_path().string();
  // "$0" is the id tmux gives the first session of a fresh server. The command is checked here,
  // before the coroutine dereferences it.
  auto command = encode::control_command("/usr/bin/tmux", socket, encode::ExistingSession{"$0", 0, false});
  ASSERT_TRUE(command);
  auto sink = std::make_shared<RecordingSink>();
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    control::StartOptions o;
    o.sink = sink;
    o.size = std::pair<std::uint16_t, std::uint16_t>{120, 40};
    core::session::SshTransport transport(conn);
    auto running = control::Client::run(transport, *command, std::move(o));
    auto c = co_await std::move(running);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    // A coroutine cannot use ASSERT_*, which expands to a plain return; hence EXPECT_* followed by
    // co_return before the result is dereferenced.
    if (!c) co_return;
    // The first star opens the result, the second the pointer in it. The reference holds only as
    // long as c does.
    auto& client = **c;
    EXPECT_EQ(client.info().version, "3.3a");
    EXPECT_EQ(client.info().socket_path, socket);
    // "-C" over a channel without a pty: plain lines, no DCS, and the restore comes first.
    EXPECT_TRUE(co_await eventually([&] { return sink->output_of("%0").find("over-ssh-33") != std::string::npos; }));
    // A reset first: the replay is the whole of the pane, never added to what it showed.
    EXPECT_TRUE(sink->output_of("%0").starts_with("\x1b" "c\x1b[0m"));
    // "\r" is the Enter key as a terminal sends it. Again only the shell's output can hold the
    // product, 16.
    auto typed = co_await client.send_keys("%0", "echo typed-over-ssh-$((4*4))\r");
    EXPECT_TRUE(typed);
    EXPECT_TRUE(co_await eventually([&] { return sink->output_of("%0").find("typed-over-ssh-16") != std::string::npos; }));
    auto resized = co_await client.resize(120, 40);
    EXPECT_TRUE(resized);
    // The resize reaches the model by way of tmux, so it is polled for. An unsplit pane spans its
    // window, which makes the pane's width the client's 120 columns. The emptiness checks come
    // first because a snapshot may not hold the pane yet.
    EXPECT_TRUE(co_await eventually([&] {
      const auto m = client.layout_snapshot();
      return !m.windows.empty() && !m.windows[0].panes.empty() && m.windows[0].panes[0].width == 120;
    }));
    co_await client.detach();
    EXPECT_EQ(client.status().outcome, Outcome::detached);
  });
  // Detaching must end the client alone: exit status 0 from has-session means the session lives
  // on.
  EXPECT_EQ(server.tmux({"has-session", "-t", "main"}).status, 0);
}

// Both rows use one SSH connection, each with its own transport object, so the first failed attach
// must leave the connection usable for the second.
TEST(ClientSshd, AMissingSessionIsAnAttachFailure) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  TmuxServer server;
  // tmux's own words come over the channel's error stream, which the exec
  // stream otherwise passes over.
  const struct {
    // The socket and session id to attach to, and a part of the message tmux is expected to give.
    std::string socket, target, text;
  } rows[] = {
      {server.socket_path().string(), "$9", "can't find session"},
      {server.socket_path().string() + "-absent", "$0", "no sessions"},  // no server there
  };
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    for (const auto& row : rows) {
      auto command = encode::control_command("/usr/bin/tmux", row.socket, encode::ExistingSession{row.target, 0, false});
      EXPECT_TRUE(command);
      if (!command) co_return;
      control::StartOptions o;
      core::session::SshTransport transport(conn);
      auto running = control::Client::run(transport, *command, std::move(o));
      auto c = co_await std::move(running);
      EXPECT_FALSE(c) << row.text;
      if (!c) {
        EXPECT_EQ(c.error().kind, MuxError::Kind::attach_failed) << row.text;
        EXPECT_NE(c.error().text.find(row.text), std::string::npos) << c.error().text;
      }
    }
  });
  // The error_code overload does not throw, and a path that was never created is no error here.
  std::error_code ec;
  std::filesystem::remove(server.socket_path().string() + "-absent", ec);
}

// An id alone does not name a session, since a restarted server counts from "$0" again. The rows
// vary id, time and socket one at a time around the one match.
TEST(ClientSshd, TheRememberedSessionIsFoundByIdAndCreationTime) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  TmuxServer server;
  const auto created_text = server.tmux({"display-message", "-p", "-t", "main", "#{session_created}"}).output;
  // stoull stops at the first character that is no digit, so a line end after the number does no
  // harm; output without a number throws and fails the test.
  const std::uint64_t created = std::stoull(created_text);
  const auto socket = server.socket_path().string();
  using control::Existence;
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    struct Row {
      std::optional<std::string> socket;
      control::ExpectedSession expected;
      Existence want;
    };
    // "no" and "unknown" must stay apart: "no" is an answer about the session, while "unknown"
    // means the question was not put.
    const std::vector<Row> rows = {
        {socket, {"$0", created}, Existence::yes},
        {socket, {"$0", created + 1}, Existence::no},  // the number was reused by a newer session
        {socket, {"$1", created}, Existence::no},
        {socket + "-absent", {"$0", created}, Existence::no},  // no server there
        {"/tmp/a b", {"$0", created}, Existence::unknown},     // not a safe path: nothing is run
    };
    core::session::SshTransport transport(conn);
    for (const auto& row : rows) {
      auto asking = control::remote_session_exists(transport, "/usr/bin/tmux", row.socket, row.expected);
      EXPECT_EQ(co_await std::move(asking), row.want) << row.socket.value_or("-") << " " << row.expected.id;
    }
  });
}

// The watch of an attached session: it records the session's panes as they
// change, keeps the last answer when the session is gone and ends with its token.
TEST(ClientSshd, TheWatchRecordsTheSessionUntilItsTokenFires) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  const auto fact = [&](const char* f) { return server.tmux({"display-message", "-p", "-t", "main", f}).output; };
  SessionFacts facts;
  facts.socket_path = server.socket_path().string();
  facts.created = std::stoull(fact("#{session_created}"));
  // The id reads like "$0"; substr(1) drops the "$" and leaves the number 0.
  facts.id = static_cast<std::uint32_t>(std::stoul(fact("#{session_id}").substr(1)));
  facts.server_pid = static_cast<std::uint32_t>(server.server_pid());
  const auto target = session_target("/usr/bin/tmux", facts.socket_path, facts);
  ASSERT_TRUE(target);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    // Shared by the watch, which writes it, and this test, which reads it.
    auto cell = std::make_shared<control::WatchCell>();
    Cancel stop;
    bool ended = false;
    // Its arguments live in the coroutine's frame, not in a closure that goes first.
    auto run = [](std::shared_ptr<RemoteTransport> c, SessionTarget t, Cancel token,
                  std::shared_ptr<control::WatchCell> into, bool* done) -> asio::awaitable<void> {
      co_await control::watch_session(std::move(c), std::move(t), std::move(token), std::move(into),
                                      std::chrono::milliseconds(50));
      *done = true;
    };
    // The watch runs beside this body on the same executor, so it gets on only while the body is
    // suspended in a co_await.
    asio::co_spawn(co_await asio::this_coro::executor,
                   run(std::make_shared<core::session::SshTransport>(conn), *target, stop, cell, &ended),
                   asio::detached);
    EXPECT_TRUE(co_await eventually([&] { return cell->seen(); }));
    auto first = cell->last();
    // One window with one pane gives one pair; the split below adds the second.
    EXPECT_TRUE(first && first->pairs.size() == 1u && first->has_active);
    if (!first) co_return;
    EXPECT_EQ(server.tmux({"split-window", "-t", "main"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return cell->last() && cell->last()->pairs.size() == 2u; }));
    EXPECT_EQ(server.tmux({"kill-session", "-t", "main"}).status, 0);
    // Gone: later probes read nothing, and what was last recorded stays.
    const auto answered = cell->answers();
    const auto after = cell->last();
    // An asynchronous wait, as a blocking sleep would hold up the watch too. At 400 ms it is eight
    // times the 50 ms given to the watch, time enough for further probes.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(400));
    co_await pause.async_wait(asio::use_awaitable);
    EXPECT_LE(cell->answers(), answered + 1);  // at most the probe that was under way
    EXPECT_EQ(cell->last()->pairs.size(), 2u);
    EXPECT_EQ(after->pairs.size(), 2u);
    // A vanished session does not end the watch; the token does.
    EXPECT_FALSE(ended);
    stop.cancel();
    EXPECT_TRUE(co_await eventually([&] { return ended; }));
  });
}

}  // namespace
}  // namespace korvane::mux::tmux
