// A connection that drops and keeps failing for a while: the banner counts the
// seconds to the next try down as they pass, and once the session is back the
// terminal takes the banner's room again with no blank rows left under the
// prompt.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <vector>
#include <algorithm>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class RecoveryBanner : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
  void TearDown() override {
    if (World::available()) World::get().relay().stall(false);
  }
};

TEST_F(RecoveryBanner, CountsDownAndLeavesNoGapWhenItGoes) {
  RemoteUser far;
  Program p(World::get(), "banner");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-banner", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  // A full screen, so the prompt sits on the last row.
  p.type("seq 1 100\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\n100\nkv$") != std::string::npos; }, "the numbers"))
      << p.report();

  // The relay drops the connection and swallows every new one: tries fail,
  // and between them the banner counts down.
  auto& relay = World::get().relay();
  relay.stall(true);
  relay.cut();
  std::set<std::string> countdown;
  std::string attempt;
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (countdown.size() < 2 && std::chrono::steady_clock::now() < end) {
    auto l = p.look();
    ASSERT_TRUE(l) << p.report();
    const auto detail = l->text("recovery-details");
    if (detail.starts_with("Next try in")) {
      // One wait's seconds: the attempt named after them stays the same.
      const auto a = detail.substr(detail.find('('));
      if (a != attempt) countdown.clear();
      attempt = a;
      countdown.insert(detail);
    } else {
      relay.cut();  // a try that hangs on the stalled relay fails at once
    }
    std::this_thread::sleep_for(150ms);
  }
  p.screenshot("counting-down");
  EXPECT_EQ(countdown.size(), 2u) << "the banner's seconds never changed";

  relay.stall(false);
  relay.cut();
  auto back = p.wait([](const Look& l) { return !l.shown("recovery-banner") && l.text("terminal-connection-status") == "Connected"; },
                     "the session back", 60s);
  ASSERT_TRUE(back) << p.report();
  auto settled = p.wait_prompt();
  ASSERT_TRUE(settled) << p.report();
  p.screenshot("restored");
  // The prompt on the last row: no blank rows under it where the banner was.
  std::string screen = settled->focus_item()->text;
  while (!screen.empty() && screen.back() == ' ') screen.pop_back();
  EXPECT_TRUE(screen.ends_with("kv$")) << screen;
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// The remote user's login shells running now, as the server counts them.
int remote_shells(const RemoteUser& far) {
  auto r = ts::run_stdout({"pgrep", "-c", "-u", far.name(), "-x", "bash"});
  return std::atoi(r.output.c_str());
}

// The screen's lines, trailing blanks cut.
std::vector<std::string> screen_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// A cut with little on the screen: the restored line stands right under the
// prompt the shell left, not at the bottom of an empty screen.
TEST_F(RecoveryBanner, TheRestoredLineStandsRightUnderTheLastOutput) {
  RemoteUser far;
  Program p(World::get(), "banner-under");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-under", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("clear; echo before-the-cut\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").starts_with("before-the-cut\nkv$"); }, "the line"))
      << p.report();
  World::get().relay().cut();
  auto back = p.wait([](const Look& l) {
    return !l.shown("recovery-banner") && l.text("terminal-connection-status") == "Connected" &&
           l.text("terminal").find("Connection restored") != std::string::npos;
  }, "the session back", 60s);
  ASSERT_TRUE(back) << p.report();
  auto settled = p.wait_prompt();
  ASSERT_TRUE(settled) << p.report();
  p.screenshot("restored-under");
  const auto lines = screen_lines(settled->focus_item()->text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "before-the-cut");
  EXPECT_EQ(lines[1], "kv$");
  EXPECT_TRUE(lines[2].starts_with("── Connection restored, new shell")) << settled->focus_item()->text;
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// With "New shell after reconnecting" off, a cut connection is dialled again
// but the tab gets no new shell: it keeps its text and offers Reconnect, and
// the server runs no shell for it until the user asks.
TEST_F(RecoveryBanner, WithNewShellOffACutTabKeepsItsTextAndGetsNoShell) {
  RemoteUser far("kvnoshell");
  Program p(World::get(), "reopen-off");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-noshell", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("echo kept-$((6*7))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("kept-42") != std::string::npos; }, "the text"))
      << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return remote_shells(far) == 1; }, 10s, 100ms)) << remote_shells(far);

  p.key("ctrl+shift+s");
  auto toggle = p.scroll_to("shell-reconnect");
  ASSERT_TRUE(toggle) << p.report();
  p.click(*toggle, "shell-reconnect");
  std::this_thread::sleep_for(1s);  // the setting goes to the vault
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("shell-reconnect") && l.shown("terminal"); }, "the tab again"))
      << p.report();

  const int dials = World::get().relay().accepted();
  World::get().relay().cut();
  EXPECT_TRUE(ts::wait_until([&] { return World::get().relay().accepted() > dials; }, 60s, 100ms)) << "not dialled again";
  auto ended = p.wait([](const Look& l) { return l.shown("reconnect-host"); }, "the tab ended, Reconnect offered", 60s);
  ASSERT_TRUE(ended) << p.report();
  p.screenshot("reopen-off-ended");
  EXPECT_NE(ended->text("terminal").find("kept-42"), std::string::npos) << ended->text("terminal");
  EXPECT_EQ(ended->text("terminal").find("Connection restored"), std::string::npos) << ended->text("terminal");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(remote_shells(far), 0) << "a shell was started for the tab";

  // Asked for, the tab gets its shell.
  p.click(*ended, "reconnect-host");
  // A new dial asks for the password; a connection that stayed up needs none.
  auto asked = p.wait([](const Look& l) {
    return (l.shown("prompt-dialog") && l.focused("credential")) ||
           (!l.shown("prompt-dialog") && l.text("terminal-connection-status") == "Connected");
  }, "the reconnect under way", 60s);
  ASSERT_TRUE(asked) << p.report();
  if (asked->shown("prompt-dialog")) ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return remote_shells(far) == 1; }, 20s, 100ms)) << remote_shells(far);
}

// Four sessions lose their connection at once: their recoveries dial through
// one gate, two at a time (the far side accepts no more while those hang),
// and all four come back once the way is open.
TEST_F(RecoveryBanner, ManySessionsRecoverThroughOneGate) {
  RemoteUser far("kvgate");
  Program p(World::get(), "dial-gate");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-gate", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(steps.dial_from_chooser("far-gate")) << p.report();
  ASSERT_EQ(strip_keys(*p.look()).size(), 4u);
  ASSERT_TRUE(ts::wait_until([&] { return remote_shells(far) == 4; }, 20s, 100ms)) << remote_shells(far);

  auto& relay = World::get().relay();
  relay.stall(true);
  const int before = relay.accepted();
  relay.cut();
  std::this_thread::sleep_for(4s);
  const int at_once = relay.accepted() - before;
  RecordProperty("dials_at_once", at_once);
  EXPECT_EQ(at_once, 2) << "dials let through while the first ones hang";
  p.screenshot("gate-waiting");
  relay.stall(false);
  relay.cut();  // the hanging dials fail at once and try again
  auto back = p.wait([](const Look& l) {
    const auto keys = strip_keys(l);
    return keys.size() == 4 &&
           std::ranges::all_of(keys, [&](const std::string& k) { return l.text("tab-" + k + "-status") == "Connected"; });
  }, "all four back", 120s);
  ASSERT_TRUE(back) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return remote_shells(far) == 4; }, 20s, 100ms)) << remote_shells(far);
  EXPECT_EQ(p.qml_warnings(), "");
}

// While a recovery waits for its next try, the Session menu offers Reconnect;
// chosen, the session comes back (the relay lets it through again) and the
// entry goes, as it does while connected.
TEST_F(RecoveryBanner, TheSessionMenuReconnectsAWaitingRecovery) {
  RemoteUser far;
  Program p(World::get(), "menu-reconnect");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-again", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto menu_has_reconnect = [&](const Look& l) {
    const auto* it = l.find("action.reconnect", "app-menu");
    return it && it->visible && it->enabled;
  };
  auto& relay = World::get().relay();
  relay.stall(true);
  relay.cut();
  // A wait long enough for the hand: the recovery's own next try must not
  // come first (it would turn the menu's Reconnect into Disconnect under the
  // pointer). Tries fail until the delay has grown past a few seconds.
  auto long_wait = [](const std::string& detail) {
    if (!detail.starts_with("Next try in ")) return false;
    return std::atoi(detail.c_str() + std::strlen("Next try in ")) >= 5;
  };
  std::optional<Look> waiting;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!waiting && std::chrono::steady_clock::now() < end) {
    auto l = p.look();
    ASSERT_TRUE(l) << p.report();
    const auto detail = l->text("recovery-details");
    if (long_wait(detail)) waiting = l;
    else if (!detail.starts_with("Next try in")) relay.cut();
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(waiting) << p.report();
  relay.stall(false);
  p.click(*waiting, "menu-title-3");
  auto menu = p.wait(menu_has_reconnect, "Reconnect in the Session menu", 10s);
  ASSERT_TRUE(menu) << p.report();
  p.screenshot("reconnect-offered");
  p.click(*menu->find("action.reconnect", "app-menu"));
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("recovery-banner") && l.text("terminal-connection-status") == "Connected"; },
                     "the session back", 60s))
      << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "menu-title-3");
  auto again = p.wait([](const Look& m) { return m.shown("app-menu"); }, "the Session menu");
  ASSERT_TRUE(again) << p.report();
  EXPECT_FALSE(menu_has_reconnect(*again));
  EXPECT_TRUE(again->find("terminal.reconnect.disconnect", "app-menu"));
  p.key("Escape");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
