// A tmux tab's header offers what any remote tab's does, in the same order:
// files, send image, find, split right and down, recording and close. Find,
// recording and the image reach the pane the keys go to; a split puts the
// tmux tab beside a shell of the same connection, its panes still drawn.
// Read back from tmux, the recording's file and the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// The header's buttons, left to right.
std::vector<std::string> header_row(const Look& l) {
  static const std::vector<std::string> ids = {"session-files", "send-image", "find-in-terminal", "restart-local",
                                               "reconnect-host", "split-right", "split-down", "broadcast-on",
                                               "session-recording", "close-terminal"};
  std::vector<const Item*> shown;
  for (const auto& id : ids)
    if (const auto* i = l.find(id, "session-header"); i && i->visible) shown.push_back(i);
  std::sort(shown.begin(), shown.end(), [](const Item* a, const Item* b) { return a->y + 4 < b->y || (a->y < b->y + 4 && a->x < b->x); });
  std::vector<std::string> out;
  for (const auto* i : shown) out.push_back(i->name);
  return out;
}

bool inside(const Item& inner, const Item& outer) {
  return inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.w <= outer.x + outer.w + 1 &&
         inner.y + inner.h <= outer.y + outer.h + 1;
}

TEST(TmuxHeader, ATmuxTabsHeaderActionsReachThePaneWithTheKeys) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxhead");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-header");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-head")) << p.report();
  auto tab = p.wait([](const Look& m) {
    return m.shown("tmux-split-right") && count_panes(m) == 1 && m.focused("terminal", "tmux-pane-%0");
  }, "the tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();

  const std::vector<std::string> remote_row = {"session-files", "send-image", "find-in-terminal", "split-right",
                                               "split-down", "session-recording", "close-terminal"};
  tab = p.wait([&](const Look& l) { return header_row(l) == remote_row; }, "the remote tab's header", 20s);
  ASSERT_TRUE(tab) << p.report() << "\nheader: " << fmt::format("{}", fmt::join(header_row(*p.look()), " "));
  EXPECT_TRUE(tab->find("send-image")->enabled);
  EXPECT_TRUE(tab->find("session-recording")->enabled);
  EXPECT_EQ(tab->text("session-recording"), "Start recording");
  p.screenshot("tmux-header");

  // A second pane at tmux: the keys go to it, and so does what the header starts.
  p.click(*tab, "tmux-split-right");
  tab = p.wait([](const Look& m) { return count_panes(m) == 2 && m.focused("terminal", "tmux-pane-%1"); },
               "two panes, the keys on the new one", 60s);
  ASSERT_TRUE(tab) << p.report();

  // Find opens the search bar over the pane with the keys.
  p.click(*tab, "find-in-terminal");
  auto found = p.wait([](const Look& l) { return l.focused("terminal-search-field"); }, "the search bar", 20s);
  ASSERT_TRUE(found) << p.report();
  {
    const Item* bar = nullptr;
    for (const auto* i : found->all("terminal-search"))
      if (i->visible) bar = i;
    const auto* right = found->find("tmux-pane-%1");
    ASSERT_TRUE(bar && right) << p.report();
    EXPECT_TRUE(inside(*bar, *right)) << "the bar is not over the pane with the keys\n" << p.report();
  }
  p.screenshot("tmux-header-find");
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("terminal-search") && l.focused("terminal", "tmux-pane-%1"); },
                     "the bar closed, the keys on the pane", 20s))
      << p.report();

  // The recording writes what that pane showed.
  const auto home = p.home()->path();
  p.click(*p.look(), "session-recording");
  auto chooser = p.wait([](const Look& l) { return l.focused("save-chooser-path"); }, "the recording's chooser");
  ASSERT_TRUE(chooser) << p.report();
  p.click(*chooser, "save-chooser-save");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("terminal-recording") && l.text("session-recording") == "Stop recording"; },
                     "the recording under way"))
      << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal", "tmux-pane-%1"); }, "the keys back on the pane", 20s))
      << p.report();
  p.type("echo taped-$((6*7))\n");
  ASSERT_TRUE(eventually([&] { return tmux.pane_text("%1").find("taped-42") != std::string::npos; }))
      << tmux.pane_text("%1");
  // Drawn in the pane's terminal too, before the recording stops.
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal", "tmux-pane-%1").find("\ntaped-42\n") != std::string::npos; },
                     "the output in the pane", 20s))
      << p.report();
  p.click(*p.look(), "session-recording");
  auto saved = p.wait([](const Look& l) { return !l.shown("terminal-recording") &&
                                                 l.text("workspace-notice-text").find("Recording saved") == 0; },
                      "the saved notice");
  ASSERT_TRUE(saved) << p.report();
  const auto text = ts::read_file(home / "Korvane recording.txt");
  EXPECT_NE(text.find("taped-42"), std::string::npos) << text;

  // Split right: a shell of the same connection beside the tmux tab, whose panes stay drawn.
  const auto shells = login_shells(far.user().uid);
  p.click(*p.look(), "split-right");
  auto split = p.wait([](const Look& l) {
    return l.shown("split-view") && l.starting("split-member-").size() >= 2 && count_panes(l) == 2 &&
           l.find("tmux-pane-%0", "split-view") != nullptr;
  }, "the tmux tab in a split", 60s);
  ASSERT_TRUE(split) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == shells + 1; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(strip_keys(*split).size(), 2u) << p.report();
  p.screenshot("tmux-header-split");
  // Both stay reachable: the new shell takes typing, and the tmux panes still do after a click.
  p.type("echo beside-$((2*4))\n");
  EXPECT_TRUE(p.wait([](const Look& l) {
    for (const auto* t : l.all("terminal"))
      if (t->text.find("beside-8") != std::string::npos) return true;
    return false;
  }, "the shell beside", 30s)) << p.report();
  p.click(*p.look(), "tmux-pane-%0");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("terminal", "tmux-pane-%0"); }, "the keys on the left pane", 20s))
      << p.report();
  p.type("echo back-$((3*5))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("back-15") != std::string::npos; }))
      << tmux.pane_text("%0");

  // Typed in all panes: what is pasted into the tmux pane reaches the shell beside as well.
  auto offer = p.wait([](const Look& l) { return l.shown("broadcast-on"); }, "the broadcast button", 20s);
  ASSERT_TRUE(offer) << p.report();
  p.click(*offer, "broadcast-on");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("broadcast-active") && l.focused("terminal", "tmux-pane-%0"); },
                     "broadcast on, the keys on the pane", 20s))
      << p.report();
  {
    ClipboardOwner clip("echo both-$((4*4))");
    p.key("ctrl+shift+v");
    EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("echo both-$((4*4))") != std::string::npos; }))
        << tmux.pane_text("%0");
    EXPECT_TRUE(p.wait([](const Look& l) {
      for (const auto* t : l.all("terminal"))
        if (t->text.find("beside-8") != std::string::npos && t->text.find("kv$ echo both-$((4*4))") != std::string::npos)
          return true;
      return false;
    }, "the line in the shell beside too", 30s)) << p.report();
  }
  // Typed keys, Enter with them, run the line in both.
  p.type("; echo typed-$((5*5))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("typed-25") != std::string::npos; }))
      << tmux.pane_text("%0");
  EXPECT_TRUE(p.wait([](const Look& l) {
    for (const auto* t : l.all("terminal"))
      if (t->text.find("beside-8") != std::string::npos && t->text.find("both-16") != std::string::npos &&
          t->text.find("typed-25") != std::string::npos)
        return true;
    return false;
  }, "the typed line run in the shell beside too", 30s)) << p.report();
  p.screenshot("tmux-header-broadcast");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
