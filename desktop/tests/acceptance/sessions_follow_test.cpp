// The Sessions page following the servers while it is shown, through the
// real window against loopback sshd, tmux 3.3a and the stand-in herdr: a tmux
// session made or ended on the server comes and goes, the preview is the
// pane's last 40 lines with wrapped lines joined, cards tell only what the
// agent tells, a herdr link that goes down is said and its answers dimmed, a
// session a tab here shows is marked so, and a long agent name ends at the
// approval bar's edge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

using Clock = std::chrono::steady_clock;

// Signed in, the Sessions page opened, until `ok` holds.
std::optional<Look> page_with(Program& p, RemoteUser& far, const std::string& host,
                              const std::function<bool(const Look&)>& ok, const std::string& what) {
  if (!signed_in(p, far, host)) return std::nullopt;
  auto l = p.look();
  if (!l) return std::nullopt;
  p.click(*l, "nav-sessions");
  return p.wait(ok, what, 90s);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A tmux session made on the server while the page is shown comes in with
// the page's next look at the host, and goes with the look after its end.
TEST(SessionsFollow, ATmuxSessionMadeOrEndedWhileThePageIsShownComesAndGoes) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvfollow");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok);
  Program p(World::get(), "follow-new");
  auto page = page_with(p, far, "far-follow", [](const Look& m) { return !card_id(m, "build").empty(); },
                        "the build session's card");
  ASSERT_TRUE(page) << p.report();
  // Settled: the look the page took on showing is over.
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "fresh"}).status, 0);
  const auto t0 = Clock::now();
  auto shown = p.wait([](const Look& m) { return !card_id(m, "fresh").empty(); }, "the new session's card", 15s);
  ASSERT_TRUE(shown) << p.report();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  // One look every 5 s: a new session waits for the next one, not for the page to be opened again.
  EXPECT_LT(took, 8s) << took.count() << " ms";
  p.screenshot("follow-new-session");
  ASSERT_EQ(tmux.run({"kill-session", "-t", "fresh"}).status, 0);
  EXPECT_TRUE(p.wait([](const Look& m) { return card_id(m, "fresh").empty() && !card_id(m, "build").empty(); },
                     "the ended session gone", 15s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The preview is the pane's last 40 lines with its scrollback, a line wider
// than the pane whole, and no empty rows below; herdr's preview is its
// "recent" read of 40 lines.
TEST(SessionsFollow, ThePreviewIsThePanesLastFortyLinesWithWrappedLinesJoined) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  RemoteUser far("kvsessions");
  auto state = nlohmann::json::parse(kState);
  std::string history;
  for (int i = 1; i <= 60; ++i) history += "docs line " + std::to_string(i) + "\n";
  state["pane_history"]["p2"] = history;
  FarHerdr herdr(far.user(), state.dump());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  const std::string wide(150, 'w');
  ASSERT_EQ(ts::run({"runuser", "-u", far.name(), "--", "tmux", "new-session", "-d", "-s", "lines", "-x", "80", "-y",
                     "24", "sh -c 'seq -f \"line %g\" 1 100; echo " + wide + "; exec sleep 600'"})
                .status,
            0);
  Program p(World::get(), "follow-preview");
  auto page = page_with(p, far, "far-preview", [](const Look& m) { return !card_id(m, "lines").empty(); },
                        "the lines session's card");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "session-name-" + card_id(*page, "lines"));
  auto read = p.wait([](const Look& m) { return m.text("session-preview-text").find("line 100") != std::string::npos; },
                     "the preview of the lines session", 30s);
  ASSERT_TRUE(read) << p.report();
  auto lines = lines_of(read->text("session-preview-text"));
  ASSERT_EQ(lines.size(), 40u) << read->text("session-preview-text");
  EXPECT_EQ(lines.front(), "line 62");
  EXPECT_EQ(lines[38], "line 100");
  EXPECT_EQ(lines.back(), wide);
  p.screenshot("follow-preview-tmux");

  // herdr's pane: its recent lines, asked for 40 (its card comes with herdr's snapshot).
  std::string docs;
  auto herdr_card = p.wait([&](const Look& m) { return !(docs = card_id(m, "docs")).empty(); }, "the docs card", 60s);
  ASSERT_TRUE(herdr_card) << p.report();
  p.click(*herdr_card, "session-name-" + docs);
  auto herdr_read = p.wait([](const Look& m) { return m.text("session-preview-text").find("docs line 60") != std::string::npos; },
                           "the preview of the docs session", 30s);
  ASSERT_TRUE(herdr_read) << p.report() << ts::read_file(herdr.log);
  lines = lines_of(herdr_read->text("session-preview-text"));
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "docs line 21");
  bool asked = false;
  for (const auto& l : herdr.sent("pane.read"))
    if (l.find("\\\"source\\\":\\\"recent\\\"") != std::string::npos && l.find("\\\"lines\\\":40") != std::string::npos)
      asked = true;
  EXPECT_TRUE(asked) << ts::read_file(herdr.log);
  (void)ts::run({"runuser", "-u", far.name(), "--", "tmux", "kill-session", "-t", "lines"});
  EXPECT_EQ(p.qml_warnings(), "");
}

// An idle agent's card says nothing of work; one at work says what it works
// on; herdr's link gone (herdr ended, its socket left) is said on the host's
// cards and its answers are dimmed, and they come back with herdr.
TEST(SessionsFollow, CardsTellWhatTheAgentTellsAndALinkThatWentDown) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  RemoteUser far("kvsessions");
  auto state = nlohmann::json::parse(kState);
  for (auto& pane : state["snapshot"]["panes"])
    if (pane["pane_id"] == "p2") pane["agent_status"] = "idle";
  for (auto& agent : state["snapshot"]["agents"])
    if (agent["pane_id"] == "p2") agent["agent_status"] = "idle";
  state["snapshot"]["workspaces"].push_back({{"workspace_id", "w3"}, {"label", "tests"}, {"number", 3},
                                             {"focused", false}, {"active_tab_id", "t3"}});
  state["snapshot"]["tabs"].push_back(
      {{"tab_id", "t3"}, {"workspace_id", "w3"}, {"label", "main"}, {"number", 1}, {"focused", false}});
  state["snapshot"]["panes"].push_back({{"pane_id", "p3"}, {"terminal_id", "x3"}, {"workspace_id", "w3"},
                                        {"tab_id", "t3"}, {"focused", true}, {"agent_status", "working"},
                                        {"agent", "claude"}});
  state["snapshot"]["agents"].push_back({{"agent", "claude"}, {"pane_id", "p3"}, {"workspace_id", "w3"},
                                         {"agent_status", "working"}, {"title", "fix the flaky test"}});
  state["pane_text"]["p3"] = "Running the tests\n";
  FarHerdr herdr(far.user(), state.dump());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "follow-cards");
  std::string docs, tests, api;
  auto page = page_with(
      p, far, "far-cards",
      [&](const Look& m) {
        docs = card_id(m, "docs");
        tests = card_id(m, "tests");
        api = card_id(m, "api");
        return !docs.empty() && !tests.empty() && !api.empty() && m.shown("allow-" + api);
      },
      "the three herdr cards");
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("session-agent-" + docs)) << page->text("session-agent-" + docs);
  EXPECT_EQ(page->text("session-agent-" + tests), "Agent working: fix the flaky test");
  EXPECT_EQ(page->text("session-agent-" + api).rfind("Wants to run: ", 0), 0u) << page->text("session-agent-" + api);
  EXPECT_FALSE(page->shown("session-link-" + api));
  p.screenshot("follow-cards");

  herdr.stop_server();
  auto down = p.wait(
      [&](const Look& m) {
        const auto* allow = m.find("allow-" + api);
        return m.shown("session-link-" + api) && allow && !allow->enabled && !m.shown("approval-bar");
      },
      "the link's state on the card", 30s);
  ASSERT_TRUE(down) << p.report();
  EXPECT_EQ(down->text("session-link-" + api),
            "Herdr on the server does not answer: nothing can be sent to this session now.");
  EXPECT_TRUE(down->find("open-" + api) && down->find("open-" + api)->enabled);
  p.screenshot("follow-link-down");

  ASSERT_TRUE(herdr.start_server());
  auto back = p.wait(
      [&](const Look& m) {
        const auto* allow = m.find("allow-" + api);
        return !m.shown("session-link-" + api) && allow && allow->enabled && m.shown("approval-bar");
      },
      "the link back", 60s);
  EXPECT_TRUE(back) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A waiting agent whose name is longer than the approval bar is wide: the
// bar's title ends at its edge, elided.
TEST(SessionsFollow, ALongAgentNameEndsAtTheApprovalBarsEdge) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  RemoteUser far("kvsessions");
  auto state = nlohmann::json::parse(kState);
  for (auto& agent : state["snapshot"]["agents"])
    if (agent["pane_id"] == "p1") agent["name"] = "claude working on the release branch of the payments service " +
                                                  std::string("with its very long display name that goes on and on");
  FarHerdr herdr(far.user(), state.dump());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "follow-long-name");
  auto bar = approval_bar(p, far, "far-long-name", "approval-allow");
  ASSERT_TRUE(bar) << p.report();
  const auto* title = bar->find("approval-title");
  const auto* frame = bar->find("approval-bar");
  ASSERT_TRUE(title && frame);
  EXPECT_TRUE(title->cut) << title->text;
  EXPECT_LE(title->x + title->w, frame->x + frame->w) << p.report();
  p.screenshot("follow-long-name");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A tmux session shown in a tab here is marked "open here" on its card; the
// tab closed, the mark goes.
TEST(SessionsFollow, ASessionShownInATabHereIsMarkedSo) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvfollow");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok);
  Program p(World::get(), "follow-open-here");
  std::string build;
  auto page = page_with(p, far, "far-open-here", [&](const Look& m) {
    build = card_id(m, "build");
    return !build.empty() && m.shown("open-" + build);
  }, "the build session's card");
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("session-open-here-" + build));
  p.click(*page, "open-" + build);
  auto tab = p.wait([](const Look& m) { return !m.starting("tmux-pane-%").empty() && !m.shown("sessions-page"); },
                    "the tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();
  p.click(*tab, "nav-sessions");
  auto marked = p.wait([&](const Look& m) { return m.text("session-open-here-" + build) == "open here"; },
                       "the card marked open here", 30s);
  EXPECT_TRUE(marked) << p.report();
  p.screenshot("follow-open-here");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
