/*
 * Checks which command names count as a shell and when a pane's work counts as finished. update()
 * compares each observation with what the record kept from earlier ones, so the order of the steps
 * decides the answers.
 */
#include "mux/pane_activity.h"

#include <gtest/gtest.h>

namespace korvane::mux {
namespace {

TEST(PaneActivityTest, ShellNames) {
  // The path is cut off before the leading dashes, which is why "/opt/x/-fish" matches.
  for (const auto* s : {"sh", "-bash", "--zsh", "/usr/bin/zsh", "/opt/x/-fish", "elvish"}) EXPECT_TRUE(is_shell_command(s)) << s;
  // Matching is exact and case-sensitive on the last path part: "bash/" leaves an empty part, and
  // "/bin/bash -l" leaves "bash -l".
  for (const auto* s : {"Bash", "vim", "", "/", "bash/", "shx", "/bin/bash -l"}) EXPECT_FALSE(is_shell_command(s)) << s;
}

// Sequences of observations on one kept record, with the answer each gives.
TEST(PaneActivityTest, Sequences) {
  struct Step {
    PaneObservation o;
    bool finished;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const PaneObservation nothing{};
  // A vanished pane reports on every step, but a dead one only on the change to dead. Unknown
  // values keep the earlier ones: running, nothing, not running still finishes on the third step.
  // A shell following a shell, or following an empty command, finishes nothing.
  const Case cases[] = {
      {"vanished twice", {{{.present = false}, true}, {{.present = false}, true}}},
      {"dead once", {{{.dead = true}, true}, {{.dead = true}, false}, {nothing, false}, {{.dead = true}, true}}},
      {"running", {{{.running = true}, false}, {nothing, false}, {{.running = false}, true}, {{.running = false}, false}}},
      {"editor to login shell", {{{.command = "vim"}, false}, {{.command = "-bash"}, true}, {{.command = "zsh"}, false}}},
      {"path shell", {{{.command = "make"}, false}, {{.command = "/usr/bin/zsh"}, true}}},
      {"capital shell", {{{.command = "make"}, false}, {{.command = "Bash"}, false}}},
      {"empty command", {{{.command = ""}, false}, {{.command = "sh"}, false}}},
      {"agent blocked", {{{.agent_state = AgentState::working}, false}, {{.agent_state = AgentState::blocked}, false}}},
      {"agent idle", {{{.agent_state = AgentState::working}, false}, {nothing, false}, {{.agent_state = AgentState::idle}, true}}},
      {"agent done to idle", {{{.agent_state = AgentState::done}, false}, {{.agent_state = AgentState::idle}, false}}},
  };
  for (const auto& c : cases) {
    PaneActivity a;
    for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(a.update(c.steps[i].o), c.steps[i].finished) << c.name << " step " << i;
  }
  // Nothing known changes only the dead flag.
  PaneActivity a{.command = "vim", .dead = true, .running = true, .agent_state = AgentState::working};
  EXPECT_FALSE(a.update(nothing));
  // Clearing the flag is what lets a later death be reported again.
  EXPECT_EQ(a, (PaneActivity{.command = "vim", .dead = false, .running = true, .agent_state = AgentState::working}));
}

}  // namespace
}  // namespace korvane::mux
