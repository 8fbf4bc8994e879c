// A tmux 3.3a pane read and answered over a real sshd's exec channels.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include "core/services/mux_transport.h"
#include "core/mux/tmux_approvals.h"
#include "core/mux/tmux_pane.h"
#include "common/record_id.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer::tmux_pane {
namespace {

using ssh::connection::Connection;
using ssh::proto::testing::Sshd;
using testsupport::TmuxServer;

TEST(TmuxPane, RepliesAreTextOnly) {
  // The line break becomes a blank, while the tab and U+0085 vanish without one. The loop in
  // reply_text drops just the escape byte of the paste end marker, so its "[201~" has to go
  // earlier, in mux::paste_text.
  EXPECT_EQ(reply_text("yes\r\nplease\x1b[201~\t\u0085 now"), "yes please now");
  // reply_text sets no limit of its own; the cut to 16384 comes from mux::paste_text.
  EXPECT_EQ(reply_text(std::string(20000, 'a')).size(), 16384u);
  // An id is a percent sign and one to ten digits: "%3;x" would end the shell command early, and
  // the last one has twelve digits.
  for (auto bad : {"3", "@3", "%", "%3;x", "%-1", "%123456789012"}) EXPECT_FALSE(pane_ok(bad)) << bad;
  EXPECT_TRUE(pane_ok("%12"));
  const auto cmd = paste_command("tmux -S /tmp/t", "korvane-00ff", "%3");
  EXPECT_EQ(cmd, "tmux -S /tmp/t load-buffer -b korvane-00ff - && tmux -S /tmp/t paste-buffer -p -d -b korvane-00ff "
                 "-t %3 || { tmux -S /tmp/t delete-buffer -b korvane-00ff; exit 1; }");
}

TEST(TmuxPane, ReadsAndAnswersAPaneOverSsh) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  // The shell works out the sum, so "ready-6" can come only from its output and not from the echo
  // of the typed line.
  server.send_keys({"echo ready-$((2*3))", "Enter"});
  ASSERT_TRUE(server.wait_for_text("ready-6"));
  const std::string prefix = "tmux -S " + server.socket_path().string();
  // Expectations inside the coroutine check nothing if it never starts, so the flag is tested once
  // the connection is over.
  bool ran = false;
  ssh::connection::testing::on_connection(
      sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
      [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
        ran = true;
        auto via = core::services::mux_transport(conn);
        auto facts = co_await read(via, prefix, "%0");
        EXPECT_TRUE(facts) << (facts ? "" : facts.error().display());
        if (facts) {
          EXPECT_FALSE(facts->dead);
          EXPECT_EQ(facts->current_command, "sh");
          EXPECT_NE(facts->text.find("ready-6"), std::string::npos);
        }
        // Without its percent sign the id is turned down before a command is run.
        auto refused = co_await read(via, prefix, "0");
        EXPECT_EQ(refused.error(), mux::MuxError::of(mux::MuxError::Kind::invalid_input));
        // The line break at the end is trimmed with the text; the Enter that runs the line is a
        // key of its own, sent after the paste.
        auto answered = co_await reply(via, prefix, "%0", "echo reply-$((6*7))\n");
        EXPECT_TRUE(answered) << (answered ? "" : answered.error().display());
        // Loading the buffer works here and pasting to the unknown pane fails, so the command's
        // fallback deletes the buffer and exits with 1. The error returns before Enter is sent.
        auto missing = co_await reply(via, prefix, "%99", "echo lost");
        EXPECT_FALSE(missing);
      });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(server.wait_for_text("reply-42"));
  // No buffer is left behind, neither after the paste nor after the failed one.
  EXPECT_EQ(server.tmux({"list-buffers"}).output, "");
}

// Both panes print this same text, so the foreground program's name is what tells them apart. The
// marker stands on "Yes", which is why Enter alone approves.
const char* kDialog =
    " Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n \u276f 1. Yes\n"
    "   2. No\n\n Esc to cancel\n";

// An agent named claude in a tmux pane asks; Allow presses Enter only while
// claude itself shows the dialog. The same text printed by a shell is nobody's.
TEST(TmuxPane, ApprovalGoesOnlyToTheAgentsOwnDialog) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "dialog.txt", kDialog);
  // A program whose own name is claude (tmux names a pane's foreground process by its argv[0]).
  const auto agent = dir.path() / "claude";
  std::filesystem::copy_file("/bin/sh", agent);
  testsupport::TmuxOptions real_opts;
  real_opts.command = {agent.string(), "-c",
                       "cat " + (dir.path() / "dialog.txt").string() + "; read answer; echo approved; exec sleep 600"};
  TmuxServer real(real_opts);
  ASSERT_TRUE(real.wait_for_text("Esc to cancel"));
  testsupport::TmuxOptions shell_opts;
  shell_opts.command = {"/bin/sh"};
  TmuxServer shell(shell_opts);
  shell.send_keys({"cat " + (dir.path() / "dialog.txt").string(), "Enter"});
  ASSERT_TRUE(shell.wait_for_text("Esc to cancel"));
  approval::AuditLog audit(testsupport::plain_audit_file(dir.path() / "approval-audit.json"));
  bool ran = false;
  ssh::connection::testing::on_connection(
      sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
      [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
        ran = true;
        // Claims the same agent as the real pane below, but its foreground process is sh. The read
        // succeeds and the classification is empty, which is not an error.
        tmux_approvals::Pane spoof{core::services::mux_transport(conn), "tmux -S " + shell.socket_path().string(), "%0",
                                   "claude-code"};
        auto none = co_await tmux_approvals::classify(spoof);
        EXPECT_TRUE(none && !*none);
        tmux_approvals::Pane pane{core::services::mux_transport(conn), "tmux -S " + real.socket_path().string(), "%0",
                                  "claude-code"};
        auto c = co_await tmux_approvals::classify(pane);
        EXPECT_TRUE(c && *c);
        if (!c || !*c) co_return;
        EXPECT_EQ((*c)->actions.front(), mux::RequestAction::approve);
        tmux_approvals::Ask ask;
        ask.device_id = RecordId::make().to_string();
        ask.host_id = RecordId::make().to_string();
        ask.session_key = "tmux:1:$0@" + real.socket_path().string();
        ask.fingerprint = (*c)->fingerprint;
        // A decision on another dialog than the one shown sends nothing.
        tmux_approvals::Ask stale = ask;
        stale.fingerprint = std::string(64, '0');
        auto refused = co_await tmux_approvals::decide(pane, stale, Decision::approve, audit);
        // The stopped decision still leaves an audit entry, the first of the two counted below.
        EXPECT_EQ(refused.outcome, approval::AuditOutcome::aborted_changed);
        auto r = co_await tmux_approvals::decide(pane, ask, Decision::approve, audit);
        // Nothing clears the dialog's text from the screen. After Enter the script runs on to exec
        // sleep, so the pane's process is no longer claude and the next look finds no dialog of
        // the agent's.
        EXPECT_EQ(r.outcome, approval::AuditOutcome::confirmed);
      });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(real.wait_for_text("approved"));
  auto entries = audit.entries();
  // One entry for each decision: the approval's intent and its final result share an id, so the
  // result updates the entry instead of adding a third.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].keys.empty());
  EXPECT_EQ(entries[1].keys, std::vector<std::string>(1, "enter"));
  EXPECT_EQ(entries[1].transport, mux::StatusSource::tmux_format);
  EXPECT_EQ(entries[1].result.outcome, approval::AuditOutcome::confirmed);
}

}  // namespace
}  // namespace korvane::core::multiplexer::tmux_pane
