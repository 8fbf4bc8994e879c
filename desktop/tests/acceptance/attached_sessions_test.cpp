// A tmux session attached in a tab of the real window, as the Sessions page
// and the next connect's chooser show it: the page follows what the tab's
// control client sees at once (no new listing of the host is waited for),
// has it detached again when the tab closes, and the chooser puts the
// session this device attached last first. A session no tab shows is
// closed from its card.
#include <gtest/gtest.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// The card id of the session named `name`; empty while the page lists none.
std::string card_of(const Look& l, const std::string& name) {
  const std::string prefix = "session-name-";
  for (const auto* i : l.starting(prefix))
    if (i->visible && i->text == name) return i->name.substr(prefix.size());
  return {};
}

// The host added and signed in to with a plain shell (its tmux sessions
// stay detached), then the Sessions page opened.
bool shell_then_sessions_page(Program& p, HostSteps& steps, const std::string& host) {
  if (!steps.add_host(host, World::get().relay().port()) || !steps.trust_key() || !steps.give_password() ||
      !steps.plain_shell() || !p.wait_prompt(60s))
    return false;
  p.click(*p.look(), "nav-sessions");
  return true;
}

// Both sessions listed, detached: the page's look and the card id of
// "build" (none while they are not listed).
std::optional<std::pair<Look, std::string>> two_detached(Program& p) {
  std::string build;
  auto page = p.wait([&](const Look& m) {
    build = card_of(m, "build");
    return !build.empty() && m.shown("reconnect-" + build) && !card_of(m, "alpha").empty();
  }, "the two detached sessions", 90s);
  if (!page) return std::nullopt;
  return std::pair{std::move(*page), build};
}

// "build" opened from its card: true once its tab shows and tmux has our client on it.
bool open_build(Program& p, const Look& page, const std::string& build, const FarTmux& tmux) {
  p.click(page, "reconnect-" + build);
  return p.wait([](const Look& m) { return m.shown("tmux-window-area"); }, "the tmux tab", 60s) &&
         ts::wait_until([&] { return tmux.format("build", "#{session_attached}") == "1"; }, 60s, 100ms);
}

TEST(AttachedSessions, ThePageFollowsTheTabsSessionAndTheChooserPutsItFirst) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvhubtab");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  // "alpha" lists before "build": only this device's attach puts "build" first.
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "alpha"}).status, 0);

  Program p(World::get(), "attached-sessions");
  HostSteps steps{p, far};
  ASSERT_TRUE(shell_then_sessions_page(p, steps, "far-hub")) << p.report();

  // Both sessions detached; "build" opened from its card.
  auto listed = two_detached(p);
  ASSERT_TRUE(listed) << p.report();
  const auto build = listed->second;
  EXPECT_EQ(listed->first.text("session-detail-" + build), "tmux \u00b7 1 window");
  ASSERT_TRUE(open_build(p, listed->first, build, tmux)) << p.report();
  std::optional<Look> page;

  // The page has it running at once; a window made by another client shows in its card.
  p.click(*p.look(), "nav-sessions");
  page = p.wait([&](const Look& m) {
    return m.shown("session-card-" + build) && !m.shown("reconnect-" + build) && m.shown("reconnect-" + card_of(m, "alpha"));
  }, "the attached session running, the other detached", 60s);
  ASSERT_TRUE(page) << p.report();
  ASSERT_EQ(tmux.run({"new-window", "-d", "-t", "build"}).status, 0);
  page = p.wait([&](const Look& m) { return m.text("session-detail-" + build) == "tmux \u00b7 2 windows"; },
                "the second window in the card", 60s);
  ASSERT_TRUE(page) << p.report();
  p.screenshot("attached-session-card");

  // The tab closed (our client leaves, the session stays): its link goes and
  // the page has the session detached again.
  ASSERT_TRUE(close_tab(p, "build")) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return tmux.format("build", "#{session_attached}") == "0"; }, 60s, 100ms));
  p.click(*p.look(), "nav-sessions");
  page = p.wait([&](const Look& m) { return m.shown("reconnect-" + build); }, "the session detached again", 60s);
  ASSERT_TRUE(page) << p.report();
  // Its card says where and when it was seen last: here, a moment ago.
  EXPECT_EQ(page->text("session-last-seen-" + build), "last seen just now, on this computer");

  // The shell's tab closed too, the host connected again: its chooser offers
  // this device's last attach first.
  ASSERT_TRUE(close_tab(p, "")) << p.report();
  ASSERT_TRUE(steps.connect_again()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto c = p.wait([](const Look& m) { return m.shown("session-chooser") && m.shown("choose-tmux-1"); }, "the chooser",
                  90s);
  ASSERT_TRUE(c) << p.report();
  EXPECT_EQ(c->text("choose-tmux-0"), "build");
  EXPECT_EQ(c->text("choose-tmux-1"), "alpha");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The host's one connection carries only a tmux tab (its shell's tab
// closed): Open on another session's card attaches that session at once, in
// a tab of its own, over the same connection, and the first tab's client
// stays attached beside it.
TEST(AttachedSessions, OpenOnACardOfAHostWithOnlyATmuxTabOpensTheSessionAtOnce) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvhubopen");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "alpha"}).status, 0);

  Program p(World::get(), "attached-open");
  HostSteps steps{p, far};
  ASSERT_TRUE(shell_then_sessions_page(p, steps, "far-open")) << p.report();
  auto listed = two_detached(p);
  ASSERT_TRUE(listed) << p.report();
  ASSERT_TRUE(open_build(p, listed->first, listed->second, tmux)) << p.report();
  ASSERT_TRUE(close_tab(p, "far-open")) << p.report();
  // The first tab's own client, as tmux names it.
  const auto build_client = [&] { return tmux.out({"list-clients", "-t", "build", "-F", "#{client_name} #{client_pid}"}); };
  const auto first = build_client();
  ASSERT_FALSE(first.empty());

  p.click(*p.look(), "nav-sessions");
  std::string alpha;
  auto page = p.wait([&](const Look& m) {
    alpha = card_of(m, "alpha");
    return !alpha.empty() && m.shown("open-" + alpha);
  }, "the other session's card", 60s);
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "open-" + alpha);
  EXPECT_TRUE(ts::wait_until([&] { return tmux.format("alpha", "#{session_attached}") == "1"; }, 30s, 100ms))
      << tmux.out({"list-clients"});
  auto tab = p.wait([](const Look& m) { return m.text("tmux-session") == "tmux session alpha"; }, "alpha's tmux tab", 60s);
  EXPECT_TRUE(tab) << p.report();

  // The first tab's client is this program's own and live: the second
  // session's start leaves it attached (the same client, not one that came
  // back after a detach), so the far side has both clients.
  const auto clients = [&] { return tmux.out({"list-clients", "-F", "#{client_session}"}); };
  const auto both = [&] {
    const auto c = clients();
    return tmux.format("build", "#{session_attached}") == "1" && tmux.format("alpha", "#{session_attached}") == "1" &&
           c.find("build") != std::string::npos && c.find("alpha") != std::string::npos;
  };
  EXPECT_TRUE(ts::wait_until(both, 30s, 100ms)) << clients();
  EXPECT_FALSE(ts::wait_until([&] { return !both(); }, 3s, 100ms)) << clients();
  EXPECT_EQ(build_client(), first) << "the first tab's client was detached and replaced";

  // Open on the card of the session the first tab shows brings that tab
  // forward: no new tab, no second client of it at tmux.
  ASSERT_TRUE(tab) << p.report();
  const auto tabs = strip_keys(*tab);
  p.click(*p.look(), "nav-sessions");
  std::string build;
  page = p.wait([&](const Look& m) {
    build = card_of(m, "build");
    return !build.empty() && m.shown("open-" + build);
  }, "the first session's card", 60s);
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "open-" + build);
  auto front = p.wait([](const Look& m) { return m.text("tmux-session") == "tmux session build"; },
                      "the first session's tab in front", 60s);
  ASSERT_TRUE(front) << p.report();
  EXPECT_EQ(strip_keys(*front), tabs);
  EXPECT_FALSE(ts::wait_until([&] { return tmux.format("build", "#{session_attached}") != "1"; }, 3s, 100ms))
      << clients();
  EXPECT_EQ(build_client(), first);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A detached session that no tab shows is ended from its card: tmux kills
// it at the server over the host's connection, the server's other session
// stays, and the card goes from the page.
TEST(AttachedSessions, ASessionNoTabShowsIsClosedFromItsCard) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvcardclose");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "alpha"}).status, 0);
  auto sessions = [&] { return tmux.out({"list-sessions", "-F", "#{session_name}"}); };

  Program p(World::get(), "card-close");
  HostSteps steps{p, far};
  ASSERT_TRUE(shell_then_sessions_page(p, steps, "far-card")) << p.report();

  std::string build;
  auto page = p.wait([&](const Look& m) {
    build = card_of(m, "build");
    return !build.empty() && m.shown("close-session-" + build) && !card_of(m, "alpha").empty();
  }, "the two detached sessions with their Close session", 90s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("close-session-" + build), "Close session");
  p.click(*page, "close-session-" + build);
  EXPECT_TRUE(ts::wait_until([&] { return sessions() == "alpha"; }, 60s, 100ms)) << sessions();
  page = p.wait([&](const Look& m) { return card_of(m, "build").empty() && !card_of(m, "alpha").empty(); },
                "the closed session's card gone, the other kept", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("workspace-notice-text")) << page->text("workspace-notice-text");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
