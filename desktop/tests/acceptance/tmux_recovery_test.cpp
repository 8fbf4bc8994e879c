// A tmux tab through a bad day: the relay in front of sshd cut for a few
// seconds while the tab is open, the session ended at the server or from the
// tab. The tab says what the connection does until it is back, comes back on
// its own session (tmux's client list says so), gives the host's shell when
// the session went meanwhile, and an ended session's new shell is a shell.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

class TmuxRecovery : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  }
  void TearDown() override {
    if (World::available()) World::get().relay().stall(false);
  }
};

// Every place the window tells the tab's connection: the tab in the strip,
// the host's row in the sidebar and the status bar.
struct Told {
  std::string tab, row, bar;
  bool all(const std::string& text) const { return tab == text && row == text && bar == text; }
  std::string str() const { return "tab [" + tab + "] row [" + row + "] bar [" + bar + "]"; }
};
Told told(const Look& l) {
  Told t;
  const auto keys = strip_keys(l);
  if (!keys.empty()) t.tab = l.text("tab-" + keys.front() + "-status");
  for (const auto* i : l.starting("sidebar-status-"))
    if (i->visible) t.row = i->text;
  t.bar = l.text("terminal-connection-status");
  return t;
}

std::size_t control_clients(const FarTmux& tmux, const std::string& session) {
  const auto l = tmux.out({"list-clients", "-t", session, "-F", "#{client_control_mode}"});
  return std::size_t(std::count(l.begin(), l.end(), '1'));
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The pane's text on the screen holds `line` as often as tmux's pane does
// (once): a reattach redraws the pane, it does not add to it.
bool shown_once(const Look& m, const FarTmux& tmux, const std::string& pane, const std::string& line) {
  const auto* focused = m.focus_item();
  return focused && m.focused("terminal", "tmux-pane-" + pane) && count_of(tmux.pane_text(pane), line) == 1 &&
         count_of(focused->text, line) == 1;
}

// The relay drops the tab's connection and holds every new one while
// `meanwhile` runs, then for `d`.
void cut_for(std::chrono::milliseconds d, const std::function<void()>& meanwhile = {}) {
  auto& relay = World::get().relay();
  relay.stall(true);
  relay.cut();
  if (meanwhile) meanwhile();
  std::this_thread::sleep_for(d);
  relay.stall(false);
  relay.cut();  // a dial that hung on the held relay fails at once, and the next one goes through
}

TEST_F(TmuxRecovery, ACutTabReattachesToItsSessionAndSaysSoUntilItIsBack) {
  RemoteUser far("kvtmuxcut");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"split-window", "-h", "-t", "build:0"}).status, 0);

  Program p(World::get(), "tmux-cut");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-cut")) << p.report();
  auto tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 2; }, "the tmux tab",
                    60s);
  ASSERT_TRUE(tab) << p.report();
  ASSERT_TRUE(eventually([&] { return control_clients(tmux, "build") == 1; })) << tmux.out({"list-clients"});
  const auto active = tmux.format("build", "#{pane_id}");
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.focused("terminal", "tmux-pane-" + active) && told(m).all("Connected"); },
                     "the keys on the active pane, connected"))
      << p.report();
  // tmux's window has the tab's size once the tab has told it (the session
  // was made at 100x30, and a control client starts at tmux's 80x24).
  std::string size;
  ASSERT_TRUE(eventually([&] {
    size = tmux.format("build", "#{window_width}x#{window_height}");
    return size != "80x24" && size != "100x30";
  })) << size;
  p.type("echo before-$((2*3))\n");
  ASSERT_TRUE(eventually([&] { return tmux.pane_text(active).find("before-6") != std::string::npos; }))
      << tmux.pane_text(active);

  // While the connection is down, the tab, its host and the status bar say
  // so; it stays down until they have been read (a loaded machine draws late).
  std::optional<Look> down;
  cut_for(5s, [&] {
    down = p.wait([](const Look& m) { return m.shown("recovery-banner") && told(m).all("Interrupted, reconnecting"); },
                  "the cut told", 30s);
  });
  ASSERT_TRUE(down) << (p.look() ? told(*p.look()).str() : "") << "\n" << p.report();
  p.screenshot("tmux-cut");
  // The panes keep what they showed.
  EXPECT_EQ(count_panes(*down), 2u);

  // Back: our control client at tmux again, on the same session, the tab connected and its panes there.
  auto back = p.wait([&](const Look& m) {
    return !m.shown("recovery-banner") && told(m).all("Connected") && count_panes(m) == 2 &&
           control_clients(tmux, "build") == 1;
  }, "the tab back on its session", 60s);
  ASSERT_TRUE(back) << (p.look() ? told(*p.look()).str() : "") << " clients " << tmux.out({"list-clients"}) << "\n"
                    << p.report();
  p.screenshot("tmux-cut-back");
  EXPECT_EQ(tmux.out({"list-sessions", "-F", "#{session_name}"}), "build");
  // The keys reach the pane they reached before, and the screen shows tmux's answer.
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.focused("terminal", "tmux-pane-" + active); }, "the keys on the pane"))
      << p.report();
  EXPECT_TRUE(p.wait([&](const Look& m) { return shown_once(m, tmux, active, "before-6"); }, "the pane redrawn once"))
      << (p.look() && p.look()->focus_item() ? p.look()->focus_item()->text : "") << "\ntmux:\n"
      << tmux.pane_text(active);
  p.type("echo after-$((8*8))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text(active).find("after-64") != std::string::npos; }))
      << tmux.pane_text(active);
  EXPECT_TRUE(p.wait([&](const Look& m) {
    const auto* pane = m.find("tmux-pane-" + active);
    return m.focus_item() && m.focus_item()->text.find("after-64") != std::string::npos && pane;
  }, "the pane's answer on the screen"))
      << p.report();
  // A second cut is come back from as the first.
  cut_for(3s);
  back = p.wait([&](const Look& m) {
    return !m.shown("recovery-banner") && told(m).all("Connected") && count_panes(m) == 2 &&
           control_clients(tmux, "build") == 1;
  }, "the tab back after a second cut", 60s);
  ASSERT_TRUE(back) << (p.look() ? told(*p.look()).str() : "") << " clients " << tmux.out({"list-clients"}) << "\n"
                    << p.report();
  EXPECT_TRUE(p.wait([&](const Look& m) { return shown_once(m, tmux, active, "before-6") && shown_once(m, tmux, active, "after-64"); },
                     "the pane redrawn once after the second cut"))
      << (p.look() && p.look()->focus_item() ? p.look()->focus_item()->text : "") << "\ntmux:\n"
      << tmux.pane_text(active);
  p.type("echo again-$((9*9))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text(active).find("again-81") != std::string::npos; }))
      << tmux.pane_text(active);
  // The window area's size reached the new client: tmux's window is as large as before the cut.
  EXPECT_TRUE(eventually([&] { return tmux.format("build", "#{window_width}x#{window_height}") == size; }, 10s))
      << size << " -> " << tmux.format("build", "#{window_width}x#{window_height}");
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(TmuxRecovery, ASessionGoneDuringACutGivesTheHostsShellInTheTab) {
  RemoteUser far("kvtmuxgone");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-cut-gone");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-cutgone")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 1 && told(m).all("Connected"); },
                     "the tmux tab", 60s))
      << p.report();
  ASSERT_TRUE(eventually([&] { return control_clients(tmux, "build") == 1; })) << tmux.out({"list-clients"});
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 0; }, 30s)) << login_shells(far.user().uid);

  // The session ends at the server while the connection is down.
  cut_for(5s, [&] {
    ASSERT_TRUE(eventually([&] { return tmux.run({"kill-session", "-t", "build"}).status == 0; }, 5s));
  });
  // The host's shell takes the tab, which says why; the keys reach that shell.
  auto shell = p.wait([](const Look& m) {
    return !m.shown("tmux-window-area") && !m.shown("recovery-banner") && m.focused("terminal") &&
           m.text("workspace-notice-text") == "The selected session has ended" && told(m).all("Connected");
  }, "the host's shell in the tab", 60s);
  ASSERT_TRUE(shell) << (p.look() ? told(*p.look()).str() : "") << "\n" << p.report();
  EXPECT_EQ(strip_titles(*shell).size(), 1u);
  EXPECT_NE(shell->focus_item()->text.find("Connection restored, new shell"), std::string::npos)
      << shell->focus_item()->text;
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 1; }, 30s)) << login_shells(far.user().uid);
  const auto mark = far.file("shell-mark");
  p.type("echo shell-$((7*7)) > " + mark.string() + "\n");
  EXPECT_TRUE(eventually([&] { return ts::read_file(mark) == "shell-49\n"; }, 30s)) << ts::read_file(mark);
  p.screenshot("tmux-gone-shell");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The tab's own "Close session": the session is gone at the server and so is
// the connection that carried only it; everything says so at once, nothing of
// the session is left to press, and "Open a new shell" gives a shell of that
// host in the tab's place (no session choice, though the host has another
// tmux session).
TEST_F(TmuxRecovery, AnEndedSessionSaysNotConnectedAndItsNewShellIsAShell) {
  RemoteUser far("kvtmuxend");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "spare"}).status, 0);

  Program p(World::get(), "tmux-ended");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-ended", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto c = p.wait([](const Look& m) { return m.text("choose-tmux-0") == "build"; }, "the session chooser", 90s);
  ASSERT_TRUE(c) << p.report();
  p.click(*c, "choose-tmux-0");
  auto tab = p.wait([](const Look& m) {
    return m.shown("tmux-close-session") && count_panes(m) == 1 && told(m).all("Connected");
  }, "the tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();

  p.click(*tab, "tmux-close-session");
  EXPECT_TRUE(eventually([&] { return tmux.out({"list-sessions", "-F", "#{session_name}"}) == "spare"; }));
  auto ended = p.wait([](const Look& m) {
    return m.shown("replace-ended-tmux") && told(m).all("Not connected");
  }, "the ended banner, not connected", 10s);
  ASSERT_TRUE(ended) << (p.look() ? told(*p.look()).str() : "") << "\n" << p.report();
  // The window strip and the session's buttons went with the session.
  for (const auto* gone : {"tmux-window-@0", "tmux-new-window", "tmux-split-right", "tmux-close-pane",
                           "tmux-rename-window", "tmux-rename-session", "tmux-close-session"})
    EXPECT_FALSE(ended->shown(gone)) << gone;
  p.screenshot("tmux-ended");

  p.click(*ended, "replace-ended-tmux");
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto shell = p.wait([](const Look& m) {
    return !m.shown("tmux-window-area") && !m.shown("replace-ended-tmux") && !m.shown("session-chooser") &&
           m.focused("terminal") && told(m).all("Connected");
  }, "the host's new shell", 60s);
  ASSERT_TRUE(shell) << p.report();
  EXPECT_FALSE(shell->shown("session-chooser"));
  EXPECT_EQ(strip_titles(*shell).size(), 1u) << ::testing::PrintToString(strip_titles(*shell));
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 1; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(tmux.format("spare", "#{session_attached}"), "0");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
