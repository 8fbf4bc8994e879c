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

// The tab titled `title` (any tab for an empty one) closed from its button,
// the question about its sessions answered; true once it is gone.
bool close_tab(Program& p, const std::string& title) {
  std::string key;
  auto l = p.wait([&](const Look& m) {
    for (const auto* i : m.starting("tab-")) {
      const auto& n = i->name;
      if (!i->visible || n.size() <= 10 || !n.ends_with("-title") || (!title.empty() && i->text != title)) continue;
      key = n.substr(4, n.size() - 10);
      return m.shown("tab-close-" + key);
    }
    return false;
  }, "the tab " + title);
  if (!l) return false;
  p.click(*l, "tab-close-" + key);
  if (auto q = p.wait([&](const Look& m) { return m.shown("dialog.close_sessions.confirm") || !m.shown("tab-close-" + key); },
                      "the tab closing");
      q && q->shown("dialog.close_sessions.confirm"))
    p.click(*q, "dialog.close_sessions.confirm");
  return p.wait([&](const Look& m) { return !m.shown("tab-close-" + key); }, "the tab gone").has_value();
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
  std::string build;
  auto page = p.wait([&](const Look& m) {
    build = card_of(m, "build");
    return !build.empty() && m.shown("reconnect-" + build) && !card_of(m, "alpha").empty();
  }, "the two detached sessions", 90s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("session-detail-" + build), "tmux \u00b7 1 window");
  p.click(*page, "reconnect-" + build);
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("tmux-window-area"); }, "the tmux tab", 60s)) << p.report();
  ASSERT_TRUE(ts::wait_until([&] { return tmux.format("build", "#{session_attached}") == "1"; }, 60s, 100ms));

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
