// The names a tmux tab and the Sessions page show: the tab is called as its
// session, also after another client renames it; a name with a control
// character shows it written visibly; and the cards of two hosts' sessions
// of one name tell the hosts apart.
#include <gtest/gtest.h>

#include <set>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

TEST(TmuxNames, TheTabFollowsItsSessionsNameAndCardsNameTheirHosts) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxnames");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-names");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-one")) << p.report();
  auto tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 1; }, "the tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_TRUE(p.wait([](const Look& m) { return strip_titles(m) == std::vector<std::string>{"build"}; },
                     "the tab called as its session"))
      << ::testing::PrintToString(strip_titles(*p.look()));

  // Another client renames the session: the tab's title and label follow.
  ASSERT_EQ(tmux.run({"rename-session", "-t", "build", "renamed"}).status, 0);
  EXPECT_TRUE(p.wait([](const Look& m) {
    return strip_titles(m) == std::vector<std::string>{"renamed"} && m.text("tmux-session") == "tmux session renamed";
  }, "the tab called as the renamed session"))
      << ::testing::PrintToString(strip_titles(*p.look())) << "\n" << p.report();

  // A window renamed to a name with a line feed in it shows the line feed
  // written visibly, not dropped (nor drawn as a line break).
  ASSERT_EQ(tmux.run({"rename-window", "-t", "renamed:0", "x\n%exit"}).status, 0);
  tab = p.wait([](const Look& m) { return m.text("tmux-window-@0") == "0: x\\u{a}%exit"; }, "the window's name");
  EXPECT_TRUE(tab) << p.look()->text("tmux-window-@0") << "\n" << p.report();
  p.screenshot("tmux-names");

  // The same server saved a second time under another name, connected with a plain shell:
  // the Sessions page lists its one session twice, once per host, and each card names its host.
  ASSERT_TRUE(steps.add_host("far-two", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(steps.plain_shell()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.click(*p.look(), "nav-sessions");
  auto cards = [](const Look& m) {
    std::multiset<std::string> hosts;
    for (const auto* i : m.starting("session-host-"))
      if (i->visible) hosts.insert(i->text);
    return hosts;
  };
  auto page = p.wait([&](const Look& m) {
    return m.shown("sessions-page") && cards(m) == std::multiset<std::string>{"far-one", "far-two"};
  }, "two cards naming their hosts", 90s);
  ASSERT_TRUE(page) << ::testing::PrintToString(cards(*p.look())) << "\n" << p.report();
  std::size_t named = 0;
  for (const auto* i : page->starting("session-name-")) named += i->visible && i->text == "renamed";
  EXPECT_EQ(named, 2u);
  p.screenshot("sessions-two-hosts");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
