// The menus over each kind of tab (a tmux tab, a plain SSH tab): the menu
// bar's Edit menu and the tab's own menu close on Escape and on a press
// outside them, and the keys typed next reach the program in the tab: tmux's
// pane at the server, the shell behind the plain tab.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// Each way a menu is left, for the Edit menu and the tab's menu: afterwards
// the keys reach whatever `arrived` reads on the far side.
void every_menu_closes(Program& p, const std::function<bool(const std::string&)>& arrived) {
  struct Menu {
    std::string name, shown;  // what opens it, and what shows while it is open
  };
  const auto keys = strip_keys(*p.look());
  ASSERT_FALSE(keys.empty()) << p.report();
  const std::vector<Menu> menus{{"menu-title-1", "app-menu"}, {"tab-menu-" + keys.front(), "tab-menu"}};
  int n = 0;
  for (const auto& m : menus)
    for (const bool by_escape : {true, false}) {
      const std::string how = m.name + (by_escape ? " left by Escape" : " left by a press outside");
      auto l = p.look();
      ASSERT_TRUE(l && l->find(m.name)) << how << "\n" << p.report();
      // Where a press outside lands: in the terminal that has the keys.
      ASSERT_TRUE(l->focus_item() && l->focus_item()->name == "terminal") << how << "\n" << p.report();
      const Item in_terminal = *l->focus_item();
      p.click(*l, m.name);
      auto open = p.wait([&](const Look& v) { return v.shown(m.shown); }, how + ": open", 10s);
      ASSERT_TRUE(open) << how << "\n" << p.report();
      if (by_escape) {
        p.key("Escape");
      } else {
        Item at = in_terminal;
        at.y += in_terminal.h * 0.6;  // below the menus
        at.h = 1;
        p.click(at);
      }
      ASSERT_TRUE(p.wait([&](const Look& v) { return !v.shown(m.shown); }, how + ": closed", 10s))
          << how << "\n" << p.report();
      ++n;
      const auto word = "menu-" + std::to_string(n) + "-$((" + std::to_string(n) + "*11))";
      const auto answer = "menu-" + std::to_string(n) + "-" + std::to_string(n * 11);
      p.type("echo " + word + "\n");
      EXPECT_TRUE(eventually([&] { return arrived(answer); }, 30s)) << how << ": the keys went nowhere\n" << p.report();
    }
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST(TmuxMenus, MenusOverATmuxTabCloseAndTheKeysGoToThePane) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxmenu");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"split-window", "-h", "-t", "build:0"}).status, 0);

  Program p(World::get(), "tmux-menus");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-menus")) << p.report();
  const auto active = tmux.format("build", "#{pane_id}");
  ASSERT_TRUE(p.wait([&](const Look& m) { return count_panes(m) == 2 && m.focused("terminal", "tmux-pane-" + active); },
                     "the tmux tab, the keys on tmux's active pane", 60s))
      << p.report();
  every_menu_closes(p, [&](const std::string& answer) { return tmux.pane_text(active).find(answer) != std::string::npos; });
  // The keys went to the pane they were on, not the other one.
  const auto other = active == "%0" ? "%1" : "%0";
  EXPECT_EQ(tmux.pane_text(other).find("menu-1-11"), std::string::npos) << tmux.pane_text(other);
}

TEST(TmuxMenus, MenusOverAPlainTabCloseAndTheKeysGoToTheShell) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far("kvplainmenu");
  Program p(World::get(), "plain-menus");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-plain-menus", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto out = far.file("menu-out");
  // The shell writes what it is told into a file the far side reads.
  p.type("exec > " + out.string() + " 2>&1\n");
  std::this_thread::sleep_for(500ms);
  every_menu_closes(p, [&](const std::string& answer) { return ts::read_file(out).find(answer) != std::string::npos; });
}

}  // namespace
}  // namespace korvane::acceptance
