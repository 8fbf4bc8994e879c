// A tmux 3.3a pane read and answered over a real sshd's exec channels.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include "core/mux/tmux_pane.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

namespace korvane::core::multiplexer::tmux_pane {
namespace {

using ssh::connection::Connection;
using ssh::proto::testing::Sshd;
using testsupport::TmuxServer;

TEST(TmuxPane, RepliesAreTextOnly) {
  EXPECT_EQ(reply_text("yes\r\nplease\x1b[201~\t\u0085 now"), "yes please now");
  EXPECT_EQ(reply_text(std::string(20000, 'a')).size(), 16384u);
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
  server.send_keys({"echo ready-$((2*3))", "Enter"});
  ASSERT_TRUE(server.wait_for_text("ready-6"));
  const std::string prefix = "tmux -S " + server.socket_path().string();
  bool ran = false;
  ssh::connection::testing::on_connection(
      sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
      [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
        ran = true;
        auto facts = co_await read(conn, prefix, "%0");
        EXPECT_TRUE(facts) << (facts ? "" : facts.error().display());
        if (facts) {
          EXPECT_FALSE(facts->dead);
          EXPECT_EQ(facts->current_command, "sh");
          EXPECT_NE(facts->text.find("ready-6"), std::string::npos);
        }
        auto refused = co_await read(conn, prefix, "0");
        EXPECT_EQ(refused.error(), mux::MuxError::of(mux::MuxError::Kind::invalid_input));
        auto answered = co_await reply(conn, prefix, "%0", "echo reply-$((6*7))\n");
        EXPECT_TRUE(answered) << (answered ? "" : answered.error().display());
        auto missing = co_await reply(conn, prefix, "%99", "echo lost");
        EXPECT_FALSE(missing);
      });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(server.wait_for_text("reply-42"));
  // No buffer is left behind, neither after the paste nor after the failed one.
  EXPECT_EQ(server.tmux({"list-buffers"}).output, "");
}

}  // namespace
}  // namespace korvane::core::multiplexer::tmux_pane
