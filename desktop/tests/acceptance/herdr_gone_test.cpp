// A herdr pane's tab whose herdr went from the server: once the host was
// looked at again, the ended tab no longer offers to reopen herdr.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

TEST(HerdrGone, ATabWhoseHerdrLeftTheServerOffersOnlyANewShell) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvherdrleft");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "herdr-left");
  ASSERT_TRUE(signed_in(p, far, "far-herdr-left")) << p.report();
  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(open_running_pane(p)) << p.report();
  auto shown = p.wait(herdr_pane_shown, "the pane in its tab", 60s);
  ASSERT_TRUE(shown) << p.report() << ts::read_file(herdr.log);
  const auto tabs = strip_keys(*shown);
  ASSERT_EQ(tabs.size(), 2u);  // the host's shell and the pane
  const auto pane_tab = active_key(*shown);

  // herdr ends on the server and its socket goes with it: the pane's stream ends.
  herdr.stop_server();
  std::error_code ec;
  fs::remove(herdr.socket, ec);
  auto ended = p.wait([](const Look& m) { return m.shown("herdr-gone"); }, "the ended pane's row", 60s);
  ASSERT_TRUE(ended) << p.report();

  // The Sessions page looks at the host again: herdr is not found there.
  p.click(*ended, "nav-sessions");
  // What the look no longer finds goes from the page: the waiting agent's card
  // and the count of those that need the user; the host's tmux session stays.
  auto looked = p.wait(
      [](const Look& m) {
        return m.shown("sessions-page") && !m.shown("sessions-group-NeedsYou") && !m.shown("nav-sessions-badge") &&
               !card_id(m, "build").empty() && m.starting("session-card-").size() == 1;
      },
      "the page without herdr's sessions", 60s);
  ASSERT_TRUE(looked) << p.report();
  EXPECT_FALSE(looked->shown("approval-bar"));
  EXPECT_EQ(looked->text("sessions-filter-All"), "All 1");
  p.screenshot("herdr-left-sessions");
  // Back on the pane's tab: the session is over, and only a new shell is offered.
  auto again = p.look();
  ASSERT_TRUE(again);
  p.click(*again, "tab-strip-" + pane_tab);
  auto gone = p.wait(
      [](const Look& m) {
        return m.shown("herdr-gone") && m.text("herdr-gone-text") == "The selected session has ended" &&
               !m.shown("reopen-herdr") && m.text("replace-missing-session") == "Open a new shell";
      },
      "the ended row with no reopen", 60s);
  ASSERT_TRUE(gone) << p.report();
  EXPECT_EQ(active_key(*gone), pane_tab);
  p.screenshot("herdr-left-the-server");

  p.click(*gone, "replace-missing-session");
  auto shell = p.wait(
      [&](const Look& m) {
        const auto k = strip_keys(m);
        return !m.shown("herdr-gone") && k.size() == 2 && k[1] == pane_tab && active_key(m) == pane_tab;
      },
      "a new shell in the tab", 90s);
  ASSERT_TRUE(shell) << p.report();
  EXPECT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_EQ(herdr.sent("terminal.attach").size(), 1u);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
