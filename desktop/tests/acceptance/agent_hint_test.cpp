// A host whose tmux runs an agent: the Sessions page of the real window tells
// once that agents report there, until "Don't show again".
#include <gtest/gtest.h>

#include <unistd.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

TEST(AgentHint, AHostWithAnAgentInATmuxPaneShowsTheHintUntilItIsTurnedOff) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvagenthint");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  // A program by the name of a built-in profile's process (tmux names a pane
  // by its program's own name: a script would be its interpreter's).
  const auto agent = far.file("claude");
  fs::copy_file("/bin/sleep", agent, fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chown(agent.c_str(), far.user().uid, far.user().gid), 0);
  ASSERT_EQ(tmux.run({"new-window", "-d", "-t", "build", agent.string() + " 600"}).status, 0);
  ASSERT_TRUE(ts::wait_until([&] {
    return tmux.out({"list-panes", "-s", "-t", "build", "-F", "#{pane_current_command}"}).find("claude") !=
           std::string::npos;
  }, 30s, 100ms));

  Program p(World::get(), "agent-hint");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-agents", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  p.click(*p.look(), "nav-sessions");
  auto page = p.wait([](const Look& m) { return m.shown("sessions-agent-hint") && m.shown("sessions-agent-hint-off"); },
                     "the agent hint", 90s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("sessions-agent-hint-text"),
            "Agents such as Claude Code or Codex running in tmux or Herdr report here when they need you.");
  EXPECT_EQ(page->text("sessions-agent-hint-off"), "Don't show again");
  p.screenshot("sessions-agent-hint");
  p.click(*page, "sessions-agent-hint-off");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.shown("sessions-page") && !m.shown("sessions-agent-hint"); },
                     "the hint gone", 30s))
      << p.report();
  // Away and back: the page has it off still.
  p.click(*p.look(), "hosts");
  p.click(*p.look(), "nav-sessions");
  page = p.wait([](const Look& m) { return m.shown("sessions-page") && !m.starting("session-card-").empty(); },
                "the page again", 30s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("sessions-agent-hint"));
  EXPECT_EQ(p.log().find("the agent hint was not turned off"), std::string::npos) << p.log();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
