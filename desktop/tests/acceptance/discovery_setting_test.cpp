// The general settings' choice whether a connect looks for tmux and Herdr on
// the host, in the real window: with "Never" a host whose server runs tmux
// sessions opens a plain shell at once; back on "Every time" the next connect
// offers its sessions again.
#include <gtest/gtest.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// The general settings opened from the keyboard, `choice` clicked and the
// change stored, the settings closed again.
bool choose_discovery(Program& p, const std::string& choice) {
  p.key("ctrl+shift+s");
  auto general = p.wait([&](const Look& l) {
    const Item* b = l.find(choice);
    return l.shown("general-settings") && b && b->visible && b->enabled && !l.shown("wait-layer");
  }, "the discovery choice");
  if (!general) return false;
  EXPECT_EQ(general->text("settings.general.discovery"), "Look for tmux and Herdr when connecting");
  p.click(*general, choice);
  auto stored = p.wait([](const Look& l) { return l.shown("close-settings") && !l.shown("wait-layer"); },
                       "the choice stored");
  if (!stored) return false;
  p.click(*stored, "close-settings");
  return p.wait([](const Look& l) { return !l.shown("settings-page"); }, "the settings closed").has_value();
}

TEST(DiscoverySetting, NeverOpensAPlainShellAndEveryTimeOffersTheSessionsAgain) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvdiscmode");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "discovery-setting");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("wait-layer"); },
                     "the host list", 60s))
      << p.report();
  ASSERT_TRUE(choose_discovery(p, "discovery-never")) << p.report();

  // The server runs "build", yet the connect goes straight to the shell.
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-disc", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto shell = p.wait_prompt(60s);
  ASSERT_TRUE(shell) << p.report();
  EXPECT_FALSE(shell->shown("session-chooser"));
  EXPECT_EQ(tmux.format("build", "#{session_attached}"), "0");

  // Every time again: the next connect of the host offers the session.
  ASSERT_TRUE(choose_discovery(p, "discovery-always")) << p.report();
  p.click(*p.look(), "close-terminal");
  auto closing = p.wait([](const Look& m) { return m.shown("dialog.close_sessions.confirm") || !m.shown("terminal"); },
                        "the tab closing");
  ASSERT_TRUE(closing) << p.report();
  if (closing->shown("dialog.close_sessions.confirm")) p.click(*closing, "dialog.close_sessions.confirm");
  ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("terminal"); }, "the tab gone")) << p.report();
  ASSERT_TRUE(steps.connect_again()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto c = p.wait([](const Look& m) { return m.shown("session-chooser") && m.shown("choose-tmux-0"); }, "the chooser",
                  90s);
  ASSERT_TRUE(c) << p.report();
  EXPECT_EQ(c->text("choose-tmux-0"), "build");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
