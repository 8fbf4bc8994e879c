// tmux agents' requests from the listing: a pane the listing names as an
// agent's program is read over a real sshd, and the dialog it shows becomes
// the agent's pending request; a pane without a dialog, or a shell printing
// the same text, stays without one.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include <functional>

#include "core/services/mux_transport.h"
#include "common/record_id.h"
#include "core/mux/agent_service.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer {
namespace {

using ssh::connection::Connection;
using ssh::proto::testing::Sshd;
using testsupport::TmuxServer;

const char* kDialog =
    " Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n \u276f 1. Yes\n"
    "   2. No\n\n Esc to cancel\n";

// One listed tmux session on the server's socket, its first pane running `program`.
RemoteSession listed(const TmuxServer& server, const std::string& host, const std::string& id) {
  RemoteSession r;
  r.key = "tmux:1:" + id + "@" + server.socket_path().string();
  r.scope = server.socket_path().string();
  r.host_id = host;
  r.backend = mux::MuxBackend::tmux;
  mux::WindowInfo w;
  w.id = "@0";
  mux::PaneInfo p;
  p.id = "%0";
  w.panes.push_back(p);
  r.windows.push_back(w);
  return r;
}

mux::listing::PaneRow row(const std::string& session_id, const std::string& command) {
  mux::listing::PaneRow row;
  row.session_id = session_id;
  row.window_id = "@0";
  row.pane_id = "%0";
  row.current_command = command;
  return row;
}

TEST(TmuxRequests, AnAgentsDialogInItsPaneBecomesItsRequest) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "dialog.txt", kDialog);
  // Programs whose own name is claude (tmux names a pane's foreground process by it).
  const auto agent = dir.path() / "claude";
  std::filesystem::copy_file("/bin/sh", agent);
  testsupport::TmuxOptions asking;
  asking.command = {agent.string(), "-c",
                    "cat " + (dir.path() / "dialog.txt").string() + "; read answer; clear; echo approved; read again"};
  TmuxServer asks(asking);
  ASSERT_TRUE(asks.wait_for_text("Esc to cancel"));
  testsupport::TmuxOptions working;
  working.command = {agent.string(), "-c", "echo thinking about it; read answer"};
  TmuxServer works(working);
  ASSERT_TRUE(works.wait_for_text("thinking"));
  testsupport::TmuxOptions shell_opts;
  shell_opts.command = {"/bin/sh"};
  TmuxServer shell(shell_opts);
  shell.send_keys({"cat " + (dir.path() / "dialog.txt").string(), "Enter"});
  ASSERT_TRUE(shell.wait_for_text("Esc to cancel"));

  asio::io_context io;
  AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
  o.device_id = RecordId::make().to_string();
  o.transport = core::services::mux_transport;
  auto service = AgentService::start(io.get_executor(), std::move(o));
  const std::string host = RecordId::make().to_string();
  auto& state = service->state();
  HostEntry entry{"box", {}};
  entry.tmux_path = std::filesystem::canonical(*testsupport::find_program("tmux")).string();
  state.set_host(host, entry);
  (void)state.merge_host_records(host, {listed(asks, host, "$0"), listed(works, host, "$1"), listed(shell, host, "$2")},
                                 true, {row("$0", "claude"), row("$1", "claude"), row("$2", "sh")}, 0);
  auto agent_of = [&](const TmuxServer& server) -> std::optional<mux::AgentInfo> {
    for (const auto& s : state.tracked_sessions())
      if (s.scope == server.socket_path().string())
        for (const auto& a : s.agents) return a;
    return std::nullopt;
  };
  // The listing alone: claude's panes are agents, the shell's is none, and nobody waits yet.
  ASSERT_TRUE(agent_of(asks));
  EXPECT_EQ(agent_of(asks)->kind, mux::AgentKind::claude_code);
  EXPECT_FALSE(agent_of(asks)->pending);
  EXPECT_FALSE(agent_of(shell));

  bool ran = false;
  ssh::connection::testing::on_connection(
      sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
      [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
        ran = true;
        co_await service->read_tmux_requests(host, conn);
      });
  ASSERT_TRUE(ran);
  auto waiting = agent_of(asks);
  ASSERT_TRUE(waiting && waiting->pending);
  EXPECT_EQ(waiting->state, mux::AgentState::blocked);
  EXPECT_EQ(waiting->pending->kind, mux::RequestKind::permission);
  EXPECT_TRUE(waiting->pending->fingerprint);
  EXPECT_FALSE(waiting->pending->request_id.empty());
  EXPECT_EQ(waiting->pending->summary, "Remove the build output") << waiting->pending->summary;
  EXPECT_EQ(waiting->pending->actions.front(), mux::RequestAction::approve);
  EXPECT_FALSE(agent_of(works)->pending);
  EXPECT_FALSE(agent_of(shell));
  for (const auto& s : state.tracked_sessions())
    if (s.scope == asks.socket_path().string()) EXPECT_EQ(s.state, mux::RemoteSessionState::needs_input);

  // The next listing keeps the request while claude is still there.
  (void)state.merge_host_records(host, {listed(asks, host, "$0")}, true, {row("$0", "claude")}, 0);
  EXPECT_TRUE(agent_of(asks) && agent_of(asks)->pending);

  // Allow from the view: the key goes to that session's own server, and the
  // dialog gone confirms it.
  std::optional<approval::AuditResult> allowed;
  ssh::connection::testing::on_connection(
      sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
      [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
        // The manager knows the host's connection once the host is up; its
        // own listing of the default server knows none of these sessions.
        (void)co_await service->host_connected(host, "box", conn);
        (void)state.merge_host_records(host, {listed(asks, host, "$0")}, true, {row("$0", "claude")}, 0);
        co_await service->read_tmux_requests(host, conn);
        if (!agent_of(asks) || !agent_of(asks)->pending) {
          ADD_FAILURE() << "the request is not read again";
          co_return;
        }
        allowed = co_await service->decide(host, "tmux:1:$0@" + asks.socket_path().string(), "%0", Decision::approve);
        service->host_closed(host);  // its links let the connection go with it
      });
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->outcome, approval::AuditOutcome::confirmed);
  ASSERT_FALSE(service->audit().entries().empty());
  EXPECT_EQ(service->audit().entries().back().keys, std::vector<std::string>{"enter"});

  // Answered: nobody waits there any more.
  EXPECT_TRUE(agent_of(asks) && !agent_of(asks)->pending);
  EXPECT_TRUE(asks.wait_for_text("approved"));

  // Another program in the pane: no agent.
  (void)state.merge_host_records(host, {listed(asks, host, "$0")}, true, {row("$0", "vim")}, 0);
  EXPECT_FALSE(agent_of(asks));
  service->stop();
}

// A tmux server whose pane runs a program named claude that shows Claude's
// dialog, then goes on with `then` (sh).
testsupport::TmuxOptions claude_asking(const testsupport::TempDir& dir, const std::string& then) {
  testsupport::write_file(dir.path() / "dialog.txt", kDialog);
  const auto agent = dir.path() / "claude";
  std::filesystem::copy_file("/bin/sh", agent);
  testsupport::TmuxOptions o;
  o.command = {agent.string(), "-c", "cat " + (dir.path() / "dialog.txt").string() + "; " + then};
  return o;
}

// A server with one agent session: the manager holds the host, its listing
// names claude in the session's pane, and the dialog is read from it.
struct OneAgent {
  testsupport::TempDir dir;
  asio::io_context io;
  std::shared_ptr<AgentService> service;
  std::string host = RecordId::make().to_string();
  std::string key;
  const TmuxServer* listed_ = nullptr;

  explicit OneAgent(const std::filesystem::path& audit_file) {
    AgentServiceOptions o;
    o.audit_file = testsupport::plain_audit_file(audit_file);
    o.device_id = RecordId::make().to_string();
    o.transport = core::services::mux_transport;
    service = AgentService::start(io.get_executor(), std::move(o));
  }
  ~OneAgent() { service->stop(); }
  // The manager knows the server's session, its pane running claude.
  void list(const TmuxServer& server) {
    if (!service->state().host(host)) {
      HostEntry entry{"box", {}};
      entry.tmux_path = std::filesystem::canonical(*testsupport::find_program("tmux")).string();
      service->state().set_host(host, entry);
    }
    key = "tmux:1:$0@" + server.socket_path().string();
    (void)service->state().merge_host_records(host, {listed(server, host, "$0")}, true, {row("$0", "claude")}, 0);
    listed_ = &server;
  }
  std::optional<mux::AgentInfo> agent() {
    for (const auto& s : service->state().tracked_sessions())
      if (s.key == key)
        for (const auto& a : s.agents) return a;
    return std::nullopt;
  }
  // Runs `body` with the host connected over sshd, its dialog read first.
  void connected(Sshd& sshd, std::function<asio::awaitable<void>(std::shared_ptr<Connection>)> body) {
    bool ran = false;
    ssh::connection::testing::on_connection(
        sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
        [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
          ran = true;
          // The host's own listing of its default server knows none of these sessions.
          (void)co_await service->host_connected(host, "box", conn);
          list(*listed_);
          co_await service->read_tmux_requests(host, conn);
          co_await body(conn);
          service->host_closed(host);
        });
    EXPECT_TRUE(ran);
  }
};

// A reply to a tmux agent's dialog: its deny keys open the answer (Esc for
// Claude), then the text and Enter reach the pane, where the program reads
// them. The audit keeps one entry for it, updated in place, even when its
// file cannot be written; the pane is read again afterwards, so the view
// holds no request any more.
TEST(TmuxRequests, AReplyReachesTheAgentsPaneAndIsAuditedOnce) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  const auto answered = dir.path() / "answered.txt";
  TmuxServer asks(claude_asking(dir, "read answer; printf '%s' \"$answer\" > " + answered.string() +
                                         "; clear; echo thinking; exec sleep 600"));
  ASSERT_TRUE(asks.wait_for_text("Esc to cancel"));
  // The audit's folder is not there: nothing can be written, and that stops nothing.
  OneAgent w(dir.path() / "gone" / "approval-audit.json");
  w.list(asks);
  std::optional<approval::AuditResult> replied;
  w.connected(sshd, [&](std::shared_ptr<Connection>) -> asio::awaitable<void> {
    if (!w.agent() || !w.agent()->pending) {
      ADD_FAILURE() << "no request read from the pane";
      co_return;
    }
    replied = co_await w.service->reply(w.host, w.key, "%0", "make clean\n");
  });
  ASSERT_TRUE(replied);
  EXPECT_EQ(replied->outcome, approval::AuditOutcome::confirmed);
  ASSERT_TRUE(testsupport::wait_until([&] { return std::filesystem::exists(answered); }, std::chrono::seconds(10),
                                      std::chrono::milliseconds(50)));
  const auto got = testsupport::read_file(answered);
  EXPECT_EQ(got, "\x1bmake clean") << got;  // Esc, then the text as typed, without its line break
  const auto entries = w.service->audit().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, (approval::AuditAction{approval::AuditReply{10}}));
  EXPECT_EQ(entries[0].keys, (std::vector<std::string>{"esc", "enter"}));
  EXPECT_EQ(entries[0].result.outcome, approval::AuditOutcome::confirmed);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
  EXPECT_TRUE(w.agent() && !w.agent()->pending);
}

// A dialog that went before the answer: nothing is sent, and the view no
// longer holds the request the moment the answer comes back.
TEST(TmuxRequests, AnAnswerToADialogThatWentStoresWhatThePaneShows) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  const auto go = dir.path() / "go";
  const auto answered = dir.path() / "answered.txt";
  TmuxServer asks(claude_asking(dir, "while [ ! -f " + go.string() + " ]; do sleep 0.1; done; clear; echo moved on; " +
                                         "read answer; echo sent > " + answered.string() + "; exec sleep 600"));
  ASSERT_TRUE(asks.wait_for_text("Esc to cancel"));
  OneAgent w(dir.path() / "approval-audit.json");
  w.list(asks);
  std::optional<approval::AuditResult> denied;
  bool waited_before = false;
  w.connected(sshd, [&](std::shared_ptr<Connection>) -> asio::awaitable<void> {
    waited_before = w.agent() && w.agent()->pending;
    testsupport::write_file(go, "");
    if (!asks.wait_for_text("moved on")) co_return;
    denied = co_await w.service->decide(w.host, w.key, "%0", Decision::deny);
  });
  EXPECT_TRUE(waited_before);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->outcome, approval::AuditOutcome::aborted_changed);
  EXPECT_TRUE(w.agent() && !w.agent()->pending);
  for (const auto& s : w.service->state().tracked_sessions())
    if (s.key == w.key) EXPECT_NE(s.state, mux::RemoteSessionState::needs_input);
  EXPECT_FALSE(std::filesystem::exists(answered));
  const auto entries = w.service->audit().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].result.outcome, approval::AuditOutcome::aborted_changed);
  EXPECT_TRUE(entries[0].keys.empty());
}

}  // namespace
}  // namespace korvane::core::multiplexer
