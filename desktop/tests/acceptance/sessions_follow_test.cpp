// The Sessions page following the servers while it is shown, through the
// real window against loopback sshd, tmux 3.3a and the stand-in herdr: a tmux
// session made or ended on the server comes and goes, the preview is the
// pane's last 40 lines with wrapped lines joined, cards tell only what the
// agent tells, a herdr link that goes down is said and its answers dimmed, a
// session a tab here shows is marked so, its preview is the pane the tab used
// last, and a long agent name ends at the approval bar's edge.
#include <gtest/gtest.h>

#include <cmath>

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
  // The cards move while the other sessions come in: the click is tried
  // again on a card that moved under it.
  std::optional<Look> read;
  for (int i = 0; i < 3 && !read; ++i) {
    auto now = p.wait([](const Look& m) { return !card_id(m, "lines").empty() && m.shown("approval-bar"); },
                      "the lines session's card", 30s);
    ASSERT_TRUE(now) << p.report();
    // Below the fold with the bar above the cards: scrolled to first.
    auto shown = p.scroll_to("session-name-" + card_id(*now, "lines"));
    ASSERT_TRUE(shown) << p.report();
    p.click(*shown, "session-name-" + card_id(*shown, "lines"));
    read = p.wait([](const Look& m) {
      return m.text("session-preview-title") == "lines" && m.text("session-preview-text").find("line 100") != std::string::npos;
    }, "the preview of the lines session", 15s);
  }
  ASSERT_TRUE(read) << p.report();
  auto lines = lines_of(read->text("session-preview-text"));
  ASSERT_EQ(lines.size(), 40u) << read->text("session-preview-text");
  EXPECT_EQ(lines.front(), "line 62");
  EXPECT_EQ(lines[38], "line 100");
  EXPECT_EQ(lines.back(), wide);
  // Laid out inside its panel: the pane's box below the header and above the
  // panel's bottom edge, its newest line at the box's foot, the older ones
  // above out of view.
  const auto inside = [](const Look& m) {
    const auto* panel = m.find("session-preview");
    const auto* title = m.find("session-preview-title");
    const auto* box = m.find("session-preview-text");
    const auto* text = m.find("session-preview-rows");
    return panel && title && box && text && box->y >= title->y + title->h && box->y + box->h <= panel->y + panel->h - 1 &&
           box->x > panel->x && box->x + box->w < panel->x + panel->w && text->y < box->y &&
           std::abs((text->y + text->h + 14) - (box->y + box->h)) <= 12;
  };
  auto laid = p.wait(inside, "the preview inside its panel, the newest line in view");
  ASSERT_TRUE(laid) << p.report();
  p.screenshot("follow-preview-tmux");
  // More lies across than the box shows (its bar says so): the wide line's
  // end is reached by dragging the lines leftwards.
  const auto* bar = laid->find("session-preview-hbar");
  ASSERT_TRUE(bar && bar->visible) << p.report();
  const auto* box = laid->find("session-preview-text");
  const double before = laid->find("session-preview-rows")->x;
  const auto at_end = [&](const Look& m) {
    const auto* b = m.find("session-preview-text");
    const auto* text = m.find("session-preview-rows");
    return b && text && text->x < before - 100 && text->x + text->w <= b->x + b->w + 1;
  };
  std::optional<Look> across;
  for (int i = 0; i < 8 && !across; ++i) {
    Item from = *box, to = *box;
    from.x = box->x + box->w - 40;
    from.w = 10;
    to.x = box->x + 20;
    to.w = 10;
    p.drag(from, to);
    across = p.wait(at_end, "the wide line's end in view", 2s);
  }
  EXPECT_TRUE(across) << p.report();
  p.screenshot("follow-preview-tmux-across");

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
  // The waiting agent's card says how long it waits; a herdr card's kind line is the kind alone.
  EXPECT_EQ(page->text("session-waiting-" + api).rfind("waiting for ", 0), 0u) << page->text("session-waiting-" + api);
  EXPECT_FALSE(page->shown("session-waiting-" + tests));
  EXPECT_EQ(page->text("session-detail-" + api), "Herdr");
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

// herdr answers the read of a waiting agent's pane with something it does not
// have (a result of an unknown type): no request is known, so the card offers
// only Open, and says why. A readable answer later brings the request back.
TEST(SessionsFollow, AWaitingAgentWhoseDialogCannotBeReadSaysWhyOnlyOpenIsOffered) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  ASSERT_TRUE(herdr.call("fake.set", {{"knobs", {{"garbled", {{"pane.read", "type"}}}}}}));
  Program p(World::get(), "follow-unreadable");
  std::string api;
  auto page = page_with(
      p, far, "far-unreadable",
      [&](const Look& m) {
        api = card_id(m, "api");
        return !api.empty() && m.shown("session-link-" + api);
      },
      "the waiting card with its reason");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("session-link-" + api),
            "Herdr's answers about this agent's dialog could not be read: nothing can be sent to it from here. "
            "Open the session to answer it there.");
  EXPECT_TRUE(page->find("session-card-" + api)->within("sessions-group-NeedsYou"));
  EXPECT_FALSE(page->shown("allow-" + api));
  EXPECT_FALSE(page->shown("deny-" + api));
  EXPECT_TRUE(page->find("open-" + api) && page->find("open-" + api)->enabled);
  p.screenshot("follow-unreadable");

  // Readable again: the next read finds the dialog, and the reason goes.
  ASSERT_TRUE(herdr.call("fake.set", {{"knobs", {{"garbled", nlohmann::json::object()}}}}));
  ASSERT_TRUE(herdr.call("fake.emit", {{"event", "pane.agent_status_changed"},
                                       {"data", {{"pane_id", "p1"}, {"workspace_id", "w1"}, {"agent_status", "blocked"},
                                                 {"agent", "claude"}}}}));
  auto back = p.wait([&](const Look& m) { return !m.shown("session-link-" + api) && m.shown("allow-" + api); },
                     "the request read at last", 60s);
  EXPECT_TRUE(back) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The host's one session disconnected for good: its herdr links are closed
// with it (no attempt goes on over the ended connection), so the cards do not
// say that herdr stopped answering.
TEST(SessionsFollow, AHostDisconnectedForGoodClosesItsHerdrLinks) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  Program p(World::get(), "follow-closed");
  ASSERT_TRUE(signed_in(p, far, "far-closed")) << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return herdr.subscribers().value_or(0) > 0; }, 60s, 200ms))
      << "no herdr link came up";

  // Disconnect from the Session menu, answered.
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "menu-title-3");
  auto menu = p.wait([](const Look& m) { return m.shown("app-menu") && m.find("terminal.reconnect.disconnect", "app-menu"); },
                     "the Session menu", 5s);
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu->find("terminal.reconnect.disconnect", "app-menu"));
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("action.cancel", "workspace-dialog"); }, "the question"))
      << p.report();
  p.key("shift+Tab");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal.reconnect.disconnect"); }, "Disconnect focused"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("reconnect-host") && !m.shown("workspace-dialog"); },
                     "Reconnect offered"))
      << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return herdr.subscribers() == 0; }, 30s, 200ms)) << "herdr still has our client";

  p.click(*p.look(), "nav-sessions");
  std::string api;
  auto page = p.wait([&](const Look& m) { return !(api = card_id(m, "api")).empty(); }, "the herdr card", 30s);
  ASSERT_TRUE(page) << p.report();
  // The ended link is not taken for herdr that stopped answering.
  EXPECT_FALSE(ts::wait_until(
      [&] {
        auto now = p.look();
        return now && now->shown("session-link-" + api);
      },
      10s, 250ms))
      << p.look()->text("session-link-" + api);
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

// A session shown in a tab here previews the pane the tab used last: each of
// its two panes prints its own lines, and the preview follows the clicks
// between them, away from the pane the tab showed first.
TEST(SessionsFollow, ThePreviewOfASessionOpenHereIsThePaneUsedLast) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvfollow");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "pair", "-x", "100", "-y", "30",
                      "sh -c 'seq -f \"first pane %g\" 1 5; exec sleep 600'"})
                .status,
            0);
  // -d: the first pane stays tmux's active one.
  ASSERT_EQ(tmux.run({"split-window", "-d", "-h", "-t", "pair", "sh -c 'seq -f \"second pane %g\" 1 5; exec sleep 600'"})
                .status,
            0);
  const auto panes = lines_of(tmux.out({"list-panes", "-t", "pair", "-F", "#{pane_id}"}));
  ASSERT_EQ(panes.size(), 2u);
  const auto& first = panes[0];
  const auto& second = panes[1];
  ASSERT_EQ(tmux.format(first, "#{pane_active}"), "1");
  Program p(World::get(), "follow-recent-pane");
  std::string pair, build;
  auto page = page_with(p, far, "far-recent-pane", [&](const Look& m) {
    pair = card_id(m, "pair");
    build = card_id(m, "build");
    return !pair.empty() && !build.empty() && m.shown("open-" + pair);
  }, "the pair session's card");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "open-" + pair);
  auto tab = p.wait([](const Look& m) { return count_panes(m) == 2 && !m.shown("sessions-page"); }, "the pair tab", 60s);
  ASSERT_TRUE(tab) << p.report();
  // Settled: the tab's first look at the panes is taken, and it left tmux's active pane as it was.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tmux.format(first, "#{pane_active}"), "1") << tmux.out({"list-panes", "-t", "pair"});
  const auto keys = strip_keys(*tab);
  ASSERT_FALSE(keys.empty());
  const std::string tab_strip = "tab-strip-" + keys.back();

  const auto preview_shows = [&](const std::string& lines, const std::string& other) {
    return [lines, other](const Look& m) {
      const auto t = m.text("session-preview-text");
      return t.find(lines + " 5") != std::string::npos && t.find(other) == std::string::npos;
    };
  };
  struct Round {
    const std::string* pane;
    std::string lines, other;
  };
  for (const Round& r : {Round{&second, "second pane", "first pane"}, Round{&first, "first pane", "second pane"}}) {
    SCOPED_TRACE(r.lines);
    auto l = p.look();
    ASSERT_TRUE(l);
    if (!l->shown("tmux-pane-" + *r.pane)) {
      p.click(*l, tab_strip);
      l = p.wait([&](const Look& m) { return m.shown("tmux-pane-" + *r.pane) && !m.shown("sessions-page"); },
                 "the pair tab again");
      ASSERT_TRUE(l) << p.report();
    }
    p.click(*l, "tmux-pane-" + *r.pane);
    ASSERT_TRUE(eventually([&] { return tmux.format(*r.pane, "#{pane_active}") == "1"; }));
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.focused("terminal", "tmux-pane-" + *r.pane); }, "the keys on it"))
        << p.report();
    l = p.look();
    ASSERT_TRUE(l);
    p.click(*l, "nav-sessions");
    // Another card first, so that choosing the pair card reads its preview anew.
    l = p.wait([&](const Look& m) { return m.shown("session-name-" + build); }, "the Sessions page");
    ASSERT_TRUE(l) << p.report();
    p.click(*l, "session-name-" + build);
    l = p.wait([&](const Look& m) {
      const auto t = m.text("session-preview-text");
      return t.find("first pane") == std::string::npos && t.find("second pane") == std::string::npos;
    }, "the build session's preview");
    ASSERT_TRUE(l) << p.report();
    p.click(*l, "session-name-" + pair);
    auto read = p.wait(preview_shows(r.lines, r.other), "the preview of the pane used last", 30s);
    EXPECT_TRUE(read) << p.look()->text("session-preview-text") << "\n" << p.report();
    p.screenshot("follow-recent-" + r.lines.substr(0, r.lines.find(' ')));
  }
  (void)tmux.run({"kill-session", "-t", "pair"});
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
