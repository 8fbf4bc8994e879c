/*
 * Drives a private tmux server through client commands, typed keys and control mode. Its process
 * and socket must be gone after the scope, and two servers must not see each other's sessions.
 */
#include "testsupport/tmux_server.h"

#include <signal.h>

using namespace korvane::testsupport;

TEST(TmuxServer, SessionOfTheGivenSizeTakesKeys) {
  KORVANE_REQUIRE_PEER(find_program("tmux"), "tmux");
  int pid;
  std::filesystem::path sock;
  {
    TmuxOptions o;
    o.width = 91;
    o.height = 27;
    o.command = {"/bin/sh"};
    o.env = {"KORVANE_MARK=m4rk"};
    TmuxServer t(o);
    RecordProperty("startup_ms", static_cast<int>(t.startup_time().count()));
    pid = t.server_pid();
    sock = t.socket_path();
    auto size = t.tmux({"display", "-p", "-t", t.session(), "#{window_width}x#{window_height} #{pid}"});
    EXPECT_EQ(size.output, "91x27 " + std::to_string(pid) + "\n");
    t.send_keys({"echo $((6*7)) $KORVANE_MARK", "Enter"});
    // The shell has to work out 6*7 and expand the variable, so the typed command line itself
    // cannot match this text.
    EXPECT_TRUE(t.wait_for_text("42 m4rk")) << t.capture_pane();
    t.send_keys({"printf 'a\\tb'"}, true);
    // No Enter is sent, so the text stays on the prompt with its backslash and t as typed.
    EXPECT_TRUE(t.wait_for_text("printf 'a\\tb'")) << t.capture_pane();

    // Control mode over plain pipes: an empty line ends the client with %exit.
    auto c = run(t.control_mode_command(), std::string("list-windows\n\n"), {"TMUX="});
    EXPECT_NE(c.output.find("%begin"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("%exit"), std::string::npos) << c.output;
  }
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(TmuxServer, TwoServersAreApart) {
  KORVANE_REQUIRE_PEER(find_program("tmux"), "tmux");
  TmuxServer a, b;
  EXPECT_NE(a.socket_name(), b.socket_name());
  EXPECT_NE(a.server_pid(), b.server_pid());
  a.tmux({"rename-session", "-t", "main", "only-a"});
  EXPECT_EQ(b.tmux({"has-session", "-t", "only-a"}).status, 1);
  // Shows that the rename took place, so the status 1 from b is not just a failed rename.
  EXPECT_EQ(a.tmux({"has-session", "-t", "only-a"}).status, 0);
}
