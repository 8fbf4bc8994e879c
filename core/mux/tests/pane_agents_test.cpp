/*
 * These tests check how facts about panes become the agents and the state of a session record.
 * Listing rows go into a PaneFactsTable under the session's key and the pane's id, and single-pane
 * updates then change them between listings. The conversion takes one pane's facts and a list of
 * process names per agent kind, and gives an agent or nothing. A whole record is worked out by
 * looking up the facts of its panes, so the table has to be filled before a record is asked for
 * its agents.
 */
#include "core/mux/pane_agents.h"

#include "core/mux/approval_profiles.h"

#include <gtest/gtest.h>

namespace korvane::core::multiplexer {
namespace {

using mux::AgentKind;
using mux::AgentState;

TEST(PaneAgentsTest, OnlyAReportedStateOrAnAgentsProcessMakesAnAgent) {
  const std::vector<AgentProcesses> profiles{{AgentKind::claude_code, {"claude"}}, {AgentKind::codex, {"codex"}}};
  // When agent is false, kind and state are fillers: the loop goes on to the next row before
  // comparing them.
  struct Row {
    const char* name;
    PaneFacts facts;
    bool agent;
    AgentKind kind;
    AgentState state;
  };
  // The facts stand in the order state word, program name, current command, flags. In "agent
  // process" the name "claude" decides although the command is "node"; the command is matched in
  // the row that has no name. A state word is enough without any profile match, and the kind is
  // then other.
  const Row rows[] = {
      // tmux 3.3a reports no program state: a shell is no agent.
      {"plain shell", {std::nullopt, std::nullopt, "bash", 0}, false, AgentKind::other, AgentState::unknown},
      {"empty state word", {"", std::nullopt, "bash", 0}, false, AgentKind::other, AgentState::unknown},
      {"agent process", {std::nullopt, "claude", "node", 1}, true, AgentKind::claude_code, AgentState::unknown},
      {"command when no name", {std::nullopt, std::nullopt, "codex", 1}, true, AgentKind::codex, AgentState::unknown},
      {"blocked word", {"blocked", "claude", "node", 1}, true, AgentKind::claude_code, AgentState::blocked},
      {"clear word", {"clear", "tool", "tool", 1}, true, AgentKind::other, AgentState::unknown},
      {"working word, no profile", {"working", "mytool", "mytool", 1}, true, AgentKind::other, AgentState::working},
  };
  for (const auto& r : rows) {
    auto a = agent_from_facts("tmux:1:$0@/s", "%3", r.facts, profiles);
    EXPECT_EQ(a.has_value(), r.agent) << r.name;
    if (!a) continue;
    EXPECT_EQ(a->agent_id, "tmux:1:$0@/s#%3") << r.name;
    EXPECT_EQ(a->kind, r.kind) << r.name;
    EXPECT_EQ(a->state, r.state) << r.name;
    EXPECT_EQ(a->source, mux::StatusSource::tmux_format) << r.name;
  }
}

TEST(PaneAgentsTest, TheBuiltInProfilesNameTheAgentsProcesses) {
  const auto profiles = agent_processes(approval::profile_set());
  // Only the program name is filled in, so an agent here can come from nothing but a profile
  // match.
  auto kind = [&](std::string program) {
    auto a = agent_from_facts("k", "%0", PaneFacts{std::nullopt, std::move(program), std::nullopt, 0}, profiles);
    return a ? std::optional(a->kind) : std::nullopt;
  };
  EXPECT_EQ(kind("claude"), AgentKind::claude_code);
  EXPECT_EQ(kind("codex"), AgentKind::codex);
  EXPECT_EQ(kind("gemini"), AgentKind::gemini_cli);
  EXPECT_EQ(kind("opencode"), AgentKind::open_code);
  EXPECT_EQ(kind("bash"), std::nullopt);
}

TEST(PaneAgentsTest, FactsFollowTheListedSessionsAndGoWithRemovedOnes) {
  auto record = [](std::string key) {
    mux::RemoteSession r;
    r.key = std::move(key);
    return r;
  };
  auto row = [](std::string session, std::string pane, std::optional<std::string> state) {
    mux::listing::PaneRow r;
    r.session_id = std::move(session);
    r.pane_id = std::move(pane);
    r.program_state = std::move(state);
    return r;
  };
  PaneFactsTable t;
  // Rows find their record through the session id inside its key: "$0" belongs to "tmux:1:$0@/s".
  // Four rows go in and three are kept, because no record has "$9". Pane %1 counts although it has
  // no state word.
  t.record({record("tmux:1:$0@/s"), record("tmux:2:$1@/s")},
           {row("$0", "%0", "working"), row("$0", "%1", std::nullopt), row("$1", "%2", "idle"), row("$9", "%9", "x")});
  EXPECT_EQ(t.size(), 3u);
  ASSERT_TRUE(t.find("tmux:1:$0@/s", "%0"));
  EXPECT_EQ(t.find("tmux:1:$0@/s", "%0")->program_state, "working");
  // A new listing of session $0 replaces its facts; $1's stay.
  t.record({record("tmux:1:$0@/s")}, {row("$0", "%1", "done")});
  EXPECT_FALSE(t.find("tmux:1:$0@/s", "%0"));
  EXPECT_EQ(t.find("tmux:1:$0@/s", "%1")->program_state, "done");
  EXPECT_TRUE(t.find("tmux:2:$1@/s", "%2"));
  t.forget({"tmux:2:$1@/s"});
  EXPECT_FALSE(t.find("tmux:2:$1@/s", "%2"));
  // What is left is %1 of session $0, from the second listing.
  EXPECT_EQ(t.size(), 1u);
}

// Between listings the attached session's client tells one pane at a time.
TEST(PaneAgentsTest, AnAttachedSessionsReportUpdatesOnePanesFacts) {
  const std::string key = "tmux:1:$0@/s";
  mux::RemoteSession r;
  r.key = key;
  mux::listing::PaneRow listed;
  listed.session_id = "$0";
  listed.pane_id = "%0";
  listed.program_name = "claude";
  listed.current_command = "claude";
  PaneFactsTable t;
  t.record({r}, {listed});
  // The request is planted to show when an update takes the pane for a different program and drops
  // what belonged to the old one.
  ASSERT_TRUE(t.set_request(key, "%0", mux::PendingRequest{}));

  struct Step {
    std::string what, pane;
    std::optional<std::string> state, command;
    bool running;
    bool changed;
    std::optional<std::string> want_state, want_command;
    bool request_kept;
  };
  // The steps run in order on one table, so each starts from the facts the last one left. The
  // third counts as a change because "working" becomes no state, and the fourth because "claude"
  // becomes "bash". Pane %5 never had a request or a name, so it has none to keep.
  const std::vector<Step> steps = {
      {"same program, now working", "%0", "working", "claude", true, true, "working", "claude", true},
      {"told again", "%0", "working", "claude", true, false, "working", "claude", true},
      {"empty texts are none", "%0", "", "claude", true, true, std::nullopt, "claude", true},
      {"another command: the dialog goes", "%0", std::nullopt, "bash", false, true, std::nullopt, "bash", false},
      {"a pane no listing told of", "%5", "idle", "vim", false, true, "idle", "vim", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(t.update(key, s.pane, s.state, s.command, s.running), s.changed);
    const auto* f = t.find(key, s.pane);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->program_state, s.want_state);
    EXPECT_EQ(f->current_command, s.want_command);
    // The known bit is set in both cases, which tells a pane reported as not running from one
    // nobody reported on.
    EXPECT_EQ(f->flags, kRunningKnown | (s.running ? kRunning : 0));
    // The listed program's name goes with the dialog.
    EXPECT_EQ(f->request.has_value(), s.request_kept);
    EXPECT_EQ(f->program_name.has_value(), s.request_kept);
  }
  // A profile's process now in the pane makes it an agent before the next listing.
  mux::WindowInfo w;
  // The table also holds %5 with the state "idle", which would make an agent. It is in no window
  // of this record, so the first look below still finds none.
  w.panes = {mux::PaneInfo{.id = "%0"}};
  r.windows = {w};
  EXPECT_TRUE(with_agents(r, t, agent_processes(approval::profile_set())).agents.empty());
  // The name from the listing went with the dialog, so this match rests on the current command
  // alone.
  EXPECT_TRUE(t.update(key, "%0", std::nullopt, "claude", true));
  EXPECT_EQ(with_agents(r, t, agent_processes(approval::profile_set())).agents.size(), 1u);
}

TEST(PaneAgentsTest, ARecordsAgentsAndState) {
  const std::string key = "tmux:1:$0@/s";
  mux::RemoteSession r;
  r.key = key;
  // Starting from detached shows that the states expected below are worked out from the agents and
  // not carried over from the record.
  r.state = mux::RemoteSessionState::detached;
  mux::WindowInfo w1, w2;
  w1.panes = {mux::PaneInfo{.id = "%0"}, mux::PaneInfo{.id = "%1"}};
  w2.panes = {mux::PaneInfo{.id = "%2"}};
  r.windows = {w1, w2};
  auto row = [](std::string pane, std::optional<std::string> state, std::string command) {
    mux::listing::PaneRow p;
    p.session_id = "$0";
    p.pane_id = std::move(pane);
    p.program_state = std::move(state);
    p.current_command = std::move(command);
    return p;
  };
  PaneFactsTable t;
  // A shell, a working agent and a blocked one (in window order).
  t.record({r}, {row("%0", std::nullopt, "bash"), row("%1", "working", "claude"), row("%2", "blocked", "claude")});
  // With no profiles given, only state words can make agents here, so the "claude" commands count
  // for nothing.
  auto out = with_agents(r, t, {});
  ASSERT_EQ(out.agents.size(), 2u);
  EXPECT_EQ(out.agents[0].pane, "%1");
  EXPECT_EQ(out.agents[1].pane, "%2");
  // One blocked agent outweighs the working one beside it.
  EXPECT_EQ(out.state, mux::RemoteSessionState::needs_input);
  // Working only, or "clear", or no agent at all: running.
  t.record({r}, {row("%1", "working", "claude"), row("%2", "clear", "claude")});
  EXPECT_EQ(with_agents(r, t, {}).state, mux::RemoteSessionState::running);
  // This listing replaces all facts of the session, so %1 and %2 stay in the windows but no longer
  // have facts to make agents from.
  t.record({r}, {row("%0", std::nullopt, "bash")});
  out = with_agents(r, t, {});
  EXPECT_TRUE(out.agents.empty());
  EXPECT_EQ(out.state, mux::RemoteSessionState::running);
  // A plain shell is looked at as its single pane "0".
  mux::RemoteSession plain;
  plain.key = "plain:7";
  plain.backend = mux::MuxBackend::plain;
  PaneFactsTable none;
  EXPECT_TRUE(with_agents(plain, none, {}).agents.empty());
}

}  // namespace
}  // namespace korvane::core::multiplexer
