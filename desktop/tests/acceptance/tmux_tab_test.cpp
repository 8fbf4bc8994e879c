// A tmux session of the far user opened from the Sessions page into a tmux
// tab of the real window: its panes are terminals of their own, typing goes
// to the active pane, a click makes a pane active, another tmux client's
// splits appear, the window area's size reaches tmux, and zoom, copy mode
// and the session's end show. Everything is read back from tmux itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 60s) {
  return ts::wait_until(f, limit, 100ms);
}

std::size_t count_panes(const Look& l) {
  std::size_t n = 0;
  for (const auto* i : l.starting("tmux-pane-%"))
    if (i->visible && i->w > 0 && i->h > 0) ++n;
  return n;
}

TEST(TmuxTab, ASessionFromTheSessionsPageOpensInATabWhosePanesFollowTmux) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxtab");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-tab");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-tmux", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // The Sessions page lists the detached session; Reconnect opens it in a tmux tab.
  p.click(*p.look(), "nav-sessions");
  auto page = p.wait([](const Look& m) { return m.shown("sessions-group-Detached") && !m.starting("reconnect-").empty(); },
                     "the detached tmux session", 90s);
  ASSERT_TRUE(page) << p.report();
  auto local_record = [&] {
    for (const auto& e : fs::recursive_directory_iterator(p.home()->path()))
      if (e.path().filename() == "mux.json") return ts::read_file(e.path());
    return std::string();
  };
  const auto record_before = local_record();
  p.click(*page->starting("reconnect-").front());
  auto tab = p.wait([](const Look& m) {
    return m.shown("tmux-window-area") && count_panes(m) == 1 && m.focused("terminal", "tmux-pane-%0");
  }, "the tmux tab with its pane, the keys on it", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(tab->text("tmux-session"), "tmux session build");
  ASSERT_TRUE(tab->find("tmux-window-@0")) << p.report();
  EXPECT_EQ(tab->text("tmux-window-@0").rfind("0: ", 0), 0u) << tab->text("tmux-window-@0");
  // Our control client is attached beside no other.
  EXPECT_TRUE(eventually([&] { return tmux.format("build", "#{session_attached}") == "1"; }))
      << tmux.format("build", "#{session_attached}");

  // Typed text lands in the pane at tmux.
  p.type("echo typed-$((6*7))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("typed-42") != std::string::npos; }))
      << tmux.pane_text("%0");

  // The window area, in whole cells, is the window's size at tmux.
  auto cells_match = [&](const Look& l) {
    const auto* area = l.find("tmux-window-area");
    const auto* box = l.find("tmux-pane-%0");
    if (!area || !box) return false;
    const auto w = std::stoi("0" + tmux.format("build", "#{window_width}"));
    const auto h = std::stoi("0" + tmux.format("build", "#{window_height}"));
    if (w <= 0 || h <= 0 || count_panes(l) != 1) return false;
    // One pane fills the window: its box gives the cell size.
    const double cw = box->w / w, ch = box->h / h;
    return cw > 3 && ch > 6 && std::floor(area->w / cw + 1e-6) == w && std::floor(area->h / ch + 1e-6) == h;
  };
  tab = p.wait(cells_match, "the window's size from the area", 60s);
  ASSERT_TRUE(tab) << p.report() << " tmux: " << tmux.format("build", "#{window_width}x#{window_height}");
  const auto before = tmux.format("build", "#{window_width}x#{window_height}");
  World::get().input().resize(tab->window, tab->ww - 180, tab->wh - 120);
  tab = p.wait([&](const Look& l) {
    return tmux.format("build", "#{window_width}x#{window_height}") != before && cells_match(l);
  }, "the smaller window at tmux", 60s);
  EXPECT_TRUE(tab) << p.report() << " before " << before << " now "
                   << tmux.format("build", "#{window_width}x#{window_height}");

  // Another client splits: a second pane appears and tmux makes it active.
  ASSERT_EQ(tmux.run({"split-window", "-h", "-t", "%0"}).status, 0);
  tab = p.wait([](const Look& m) {
    return count_panes(m) == 2 && m.shown("tmux-divider-0") && m.focused("terminal", "tmux-pane-%1");
  }, "two panes, the keys on the new one", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_TRUE(eventually([&] { return tmux.format("%1", "#{pane_active}") == "1"; }));
  // Typing follows tmux's active pane ...
  p.type("echo right-$((3*3))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%1").find("right-9") != std::string::npos; }))
      << tmux.pane_text("%1");
  // ... and a click makes the left pane active, at tmux too, and takes the keys.
  p.click(*tab, "tmux-pane-%0");
  EXPECT_TRUE(eventually([&] { return tmux.format("%0", "#{pane_active}") == "1"; }));
  p.type("echo left-$((2*3))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("left-6") != std::string::npos; }))
      << tmux.pane_text("%0");
  EXPECT_EQ(tmux.pane_text("%1").find("left-6"), std::string::npos);

  // A divider dragged to the right by about four cells widens the left pane.
  const auto left_before = std::stoi("0" + tmux.format("%0", "#{pane_width}"));
  {
    auto l = p.look();
    ASSERT_TRUE(l);
    const auto* d = l->find("tmux-divider-0");
    const auto* box = l->find("tmux-pane-%0");
    ASSERT_TRUE(d && box);
    const double cw = box->w / left_before;
    Item to = *d;
    to.x += 4.2 * cw;
    p.drag(*d, to);
  }
  EXPECT_TRUE(eventually([&] { return std::stoi("0" + tmux.format("%0", "#{pane_width}")) == left_before + 4; }))
      << left_before << " -> " << tmux.format("%0", "#{pane_width}");

  // A third pane below the right one; the screen shows all three.
  ASSERT_EQ(tmux.run({"split-window", "-v", "-t", "%1"}).status, 0);
  tab = p.wait([](const Look& m) { return count_panes(m) == 3 && m.shown("tmux-divider-1") && m.shown("tmux-zoom"); },
               "three panes", 60s);
  ASSERT_TRUE(tab) << p.report();
  p.screenshot("tmux-three-panes");

  // Zoom shows the active pane alone, and the strip says so.
  ASSERT_TRUE(tab->shown("tmux-zoom"));
  EXPECT_EQ(tab->text("tmux-zoom"), "Zoom pane");
  p.click(*tab, "tmux-zoom");
  tab = p.wait([](const Look& m) {
    return count_panes(m) == 1 && m.text("tmux-window-@0").find("zoomed") != std::string::npos;
  }, "the zoomed pane", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(tmux.format("build", "#{window_zoomed_flag}"), "1");
  EXPECT_EQ(tab->text("tmux-zoom"), "Show all panes");
  p.screenshot("tmux-zoomed");
  p.click(*tab, "tmux-zoom");
  EXPECT_TRUE(p.wait([](const Look& m) { return count_panes(m) == 3; }, "all panes again", 60s)) << p.report();
  EXPECT_EQ(tmux.format("build", "#{window_zoomed_flag}"), "0");

  // A new window from the strip's button becomes the shown one.
  p.click(*p.look(), "tmux-new-window");
  tab = p.wait([](const Look& m) { return m.shown("tmux-window-@1") && count_panes(m) == 1; }, "the second window", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(tmux.out({"list-windows", "-t", "build", "-F", "#{window_id}"}), "@0\n@1");
  // Its button brings the first back.
  p.click(*tab, "tmux-window-@0");
  EXPECT_TRUE(p.wait([](const Look& m) { return count_panes(m) == 3; }, "the first window again", 60s)) << p.report();

  // Copy mode entered by the other client shows the banner; its button leaves it.
  ASSERT_EQ(tmux.run({"copy-mode", "-t", tmux.format("build", "#{pane_id}")}).status, 0);
  tab = p.wait([](const Look& m) { return m.shown("tmux-copy-mode"); }, "the copy-mode banner", 60s);
  ASSERT_TRUE(tab) << p.report();
  p.screenshot("tmux-copy-mode");
  p.click(*tab, "tmux-exit-copy-mode");
  EXPECT_TRUE(p.wait([](const Look& m) { return !m.shown("tmux-copy-mode"); }, "copy mode left", 60s)) << p.report();
  EXPECT_TRUE(eventually([&] { return tmux.out({"list-panes", "-s", "-t", "build", "-F", "#{pane_in_mode}"}).find('1') ==
                                      std::string::npos; }));

  // This device's client went into the host's device-local record: the
  // file (sealed, so only its rewrite shows here) changed after the attach,
  // and no save failed.
  EXPECT_TRUE(eventually([&] { return local_record() != record_before; }, 30s));
  EXPECT_EQ(p.log().find("a tmux client was not remembered"), std::string::npos) << p.log();

  // The session killed on the server: the tab says so and offers a new shell.
  ASSERT_EQ(tmux.run({"kill-session", "-t", "build"}).status, 0);
  tab = p.wait([](const Look& m) { return m.shown("tmux-ended") && m.shown("replace-ended-tmux"); }, "the ended banner",
               60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
