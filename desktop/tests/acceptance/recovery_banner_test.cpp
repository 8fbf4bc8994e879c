// A connection that drops and keeps failing for a while: the banner counts the
// seconds to the next try down as they pass, and once the session is back the
// terminal takes the banner's room again with no blank rows left under the
// prompt.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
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
