// A tmux session of the far user opened from the Sessions page into a tmux
// tab of the real window: its panes are terminals of their own, typing goes
// to the active pane, a click makes a pane active, another tmux client's
// splits appear, the window area's size reaches tmux, and zoom, copy mode
// and the session's end show. Everything is read back from tmux itself.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

TEST(TmuxTab, ASessionFromTheSessionsPageOpensInATabWhosePanesFollowTmux) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxtab");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-tab");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-tmux", World::get().relay().port())) << p.report();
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
  const auto split = tmux.run({"split-window", "-h", "-t", "%0"});
  ASSERT_EQ(split.status, 0) << split.output << tmux.out({"list-panes", "-a"});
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

// The host opened again as a user does: "+", its name, the one row left, Return.
bool open_from_new_session(Program& p, const std::string& host) {
  p.click(*p.look(), "new-session");
  if (!p.wait([](const Look& l) { return l.focused("palette-search"); }, "the new-session chooser")) return false;
  p.type(host);
  if (!p.wait([](const Look& l) {
        const auto rows = l.starting("palette-entry-");
        return std::count_if(rows.begin(), rows.end(), [](const Item* i) { return i->visible; }) == 1;
      }, "only the host"))
    return false;
  p.key("Return");
  return true;
}

// The strip's tab of a connection still connecting (not its title or status).
const Item* connecting_tab(const Look& l) {
  for (const auto* i : l.starting("connecting-tab-"))
    if (i->visible && !i->name.ends_with("-title") && !i->name.ends_with("-status")) return i;
  return nullptr;
}

// Connecting to a host with tmux sessions asks which to open; the pick opens
// in a tmux tab (two windows, three panes), the shell the connection started
// for the question goes, and the next connect puts the pick first.
TEST(TmuxTab, TheChooserOnConnectOpensThePickedSessionAndPutsItFirstNextTime) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvchooser");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  // "build": two windows, the first split; "alpha" lists before it.
  ASSERT_EQ(tmux.run({"split-window", "-h", "-t", "build:0"}).status, 0);
  ASSERT_EQ(tmux.run({"new-window", "-d", "-t", "build"}).status, 0);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "alpha"}).status, 0);

  Program p(World::get(), "tmux-chooser");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-chooser", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto c = p.wait([](const Look& m) { return m.shown("session-chooser") && m.shown("choose-tmux-1"); },
                  "the session chooser", 90s);
  ASSERT_TRUE(c) << p.report();
  EXPECT_EQ(c->text("session-chooser-title"), "Choose a session");
  EXPECT_EQ(c->text("choose-tmux-0"), "alpha");
  EXPECT_EQ(c->text("choose-tmux-1"), "build");
  const auto details = c->text("choose-tmux-1-details");
  EXPECT_EQ(details.rfind("Windows: 2 \u00b7 Attached clients: 0 \u00b7 Last active: ", 0), 0u) << details;
  EXPECT_NE(details.find(" UTC"), std::string::npos) << details;
  EXPECT_EQ(c->text("new-tmux"), "Create a tmux session");
  EXPECT_EQ(c->text("plain-shell"), "Continue without tmux");
  EXPECT_EQ(c->text("cancel-session"), "Cancel");
  EXPECT_FALSE(c->shown("cancel-connect"));
  // Connected and waiting for the pick: the tab is the host's by name, and
  // the tab and the host's row say the connection waits for the user.
  const auto* waiting = connecting_tab(*c);
  ASSERT_TRUE(waiting) << p.report();
  EXPECT_EQ(c->text(waiting->name + "-title"), "far-chooser");
  EXPECT_EQ(c->text(waiting->name + "-status"), "Waiting for you");
  for (const auto* row : c->starting("sidebar-status-"))
    if (row->visible && !row->name.ends_with("-word")) {
      EXPECT_EQ(row->text, "Waiting for you") << row->name;
      EXPECT_TRUE(c->shown(row->name + "-word")) << "a waiting host says so in words";
    }
  p.screenshot("session-chooser");

  p.click(*c, "choose-tmux-1");
  auto tab = p.wait([](const Look& m) {
    return m.shown("tmux-window-area") && count_panes(m) == 2 && m.shown("tmux-window-@1") && !m.shown("session-chooser");
  }, "the picked session in a tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(tab->text("tmux-session"), "tmux session build");
  EXPECT_TRUE(eventually([&] { return tmux.format("build", "#{session_attached}") == "1"; }));
  EXPECT_EQ(tmux.format("alpha", "#{session_attached}"), "0");
  // The other window shows its one pane: three in all.
  p.click(*tab, "tmux-window-@1");
  const auto second = tmux.format("build:1", "#{pane_id}");
  EXPECT_TRUE(p.wait([&](const Look& m) { return count_panes(m) == 1 && m.focused("terminal", "tmux-pane-" + second); },
                     "the second window, the keys on its pane", 60s))
      << p.report();
  p.type("echo picked-$((5*5))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("build:1").find("picked-25") != std::string::npos; }))
      << tmux.pane_text("build:1");
  // The shell that carried the question is gone from the server.
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 0; }, 30s)) << login_shells(far.user().uid);

  // The tab closed (our client leaves, the session stays), the host connected again:
  // the session picked last comes first.
  p.key("ctrl+shift+w");
  if (auto q = p.wait([](const Look& m) { return m.shown("dialog.close_sessions.confirm") || !m.shown("tmux-window-area"); },
                      "the tab closing");
      q && q->shown("dialog.close_sessions.confirm"))
    p.click(*q, "dialog.close_sessions.confirm");
  EXPECT_TRUE(eventually([&] { return tmux.format("build", "#{session_attached}") == "0"; })) << p.report();
  auto connect_button = [](const Look& m) -> const Item* {
    for (const auto* i : m.starting("connect-"))
      if (i->visible) return i;
    return nullptr;
  };
  auto hosts = p.wait([&](const Look& m) { return connect_button(m) && !m.shown("tmux-window-area"); },
                      "the host list with the host's Connect");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*connect_button(*hosts));
  ASSERT_TRUE(steps.give_password()) << p.report();
  c = p.wait([](const Look& m) { return m.shown("session-chooser") && m.shown("choose-tmux-1"); }, "the chooser again", 90s);
  ASSERT_TRUE(c) << p.report();
  EXPECT_EQ(c->text("choose-tmux-0"), "build");
  EXPECT_EQ(c->text("choose-tmux-1"), "alpha");

  // A new tmux session: made on the server and opened in its tab.
  p.click(*c, "new-tmux");
  tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 1; }, "the new session's tab",
               60s);
  ASSERT_TRUE(tab) << p.report();
  // Three sessions now, the new one (neither of the others) attached.
  auto sessions = [&] { return tmux.out({"list-sessions", "-F", "#{session_name}:#{session_attached}"}); };
  EXPECT_TRUE(eventually([&] {
    const auto l = sessions();
    return std::count(l.begin(), l.end(), '\n') == 2 && l.find("alpha:0") != std::string::npos &&
           l.find("build:0") != std::string::npos && l.find(":1") != std::string::npos;
  })) << sessions();

  // No shell tab came of these connections, yet the Sessions page knows the host's sessions.
  p.click(*p.look(), "nav-sessions");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.shown("sessions-page") && m.shown("sessions-group-Detached"); },
                     "the host's detached sessions on the Sessions page", 90s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A second connection of a host that already has a tab, left while its tab
// asks which session to open: a click on that tab in the strip brings its
// chooser back (not the host's other tab), and its Cancel ends that
// connection on the server while the first tab's shell stays.
TEST(TmuxTab, AConnectionTabLeftWhileItAsksShowsItsChooserAgainWhenClicked) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvpending");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-pending-tab");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-pending", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 1; }, 30s)) << login_shells(far.user().uid);

  // The host again from "+": its new tab asks.
  ASSERT_TRUE(open_from_new_session(p, "far-pending")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto asking = [&](const Look& l) {
    return l.shown("session-chooser") && l.text("choose-tmux-0") == "build" && l.shown("cancel-session") &&
           connecting_tab(l);
  };
  auto c = p.wait(asking, "the second connection's chooser", 90s);
  ASSERT_TRUE(c) << p.report();
  EXPECT_EQ(c->text("session-chooser-title"), "Choose a session");
  const std::string tab_name = connecting_tab(*c)->name;
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 2; }, 30s)) << login_shells(far.user().uid);

  // Away to the Sessions page and back through the strip, twice.
  for (int round = 0; round < 2; ++round) {
    p.click(*p.look(), "nav-sessions");
    auto away = p.wait([](const Look& l) { return l.shown("sessions-page") && !l.shown("session-chooser"); },
                       "the Sessions page");
    ASSERT_TRUE(away) << p.report();
    ASSERT_TRUE(away->find(tab_name)) << p.report();
    p.click(*away->find(tab_name));
    c = p.wait([&](const Look& l) { return asking(l) && connecting_tab(l)->name == tab_name; },
               "the chooser back after a click on its tab");
    ASSERT_TRUE(c) << "round " << round << "\n" << p.report();
  }
  // A click on the tab in front changes nothing.
  p.click(*c->find(tab_name));
  std::this_thread::sleep_for(500ms);
  c = p.wait(asking, "the chooser still in front");
  ASSERT_TRUE(c) << p.report();
  p.screenshot("pending-tab-chooser");

  // Cancel: the tab goes, and so does its connection's shell on the server; no session was made.
  p.click(*c, "cancel-session");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.shown("session-chooser") && !connecting_tab(l); },
                     "the connection tab gone"))
      << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 1; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(tmux.out({"list-sessions", "-F", "#{session_name}"}), "build");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The ground a strip tab is drawn on: the colour most of its title's box shows.
unsigned tab_ground(const Look& l, const Item& title) {
  auto px = World::get().input().pixels(l.wx + int(title.x), l.wy + int(title.y), int(title.w), int(title.h));
  std::map<unsigned, int> n;
  for (auto c : px) ++n[c];
  return std::max_element(n.begin(), n.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// A second connection of a host opened with "+" while the Sessions page is in
// front: its session chooser is in front, so the sidebar marks Hosts, not
// Sessions; back on the Sessions page (or on the host's other tab) the waiting
// tab is drawn as a tab not chosen, the one in front alone drawn chosen.
TEST(TmuxTab, AConnectionThatAsksIsMarkedChosenOnlyWhileItIsInFront) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvaskmark");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-asking-mark");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-askmark", World::get().relay().port())) << p.report();
  auto shell = p.wait_prompt(60s);
  ASSERT_TRUE(shell) << p.report();
  const auto keys = strip_keys(*shell);
  ASSERT_EQ(keys.size(), 1u) << p.report();
  const std::string live_title = "tab-" + keys[0] + "-title";

  // The mark and the tabs' grounds are drawn a frame after a change: read until they settle.
  auto settles = [&](const std::function<bool(const Look&)>& ok, const std::string& what) {
    std::optional<Look> last;
    const bool done = ts::wait_until([&] {
      last = p.look();
      return last && ok(*last);
    }, 10s, 100ms);
    if (!done) ADD_FAILURE() << what << ": marked " << (last ? ::testing::PrintToString(marked_sections(*last)) : "")
                             << "\n" << p.report();
    return done;
  };
  auto pending_title = [](const Look& l) -> const Item* {
    for (const auto* i : l.starting("connecting-tab-"))
      if (i->visible && i->name.ends_with("-title")) return i;
    return nullptr;
  };
  // Whether the waiting tab and the live tab are drawn on the same ground (neither chosen, or both).
  auto same_ground = [&](const Look& l) {
    const Item* w = pending_title(l);
    const Item* t = l.find(live_title);
    return w && t && tab_ground(l, *w) == tab_ground(l, *t);
  };

  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sessions-page"); }, "the Sessions page")) << p.report();
  EXPECT_TRUE(settles([](const Look& l) { return marked_sections(l) == std::vector<std::string>{"nav-sessions"}; },
                      "the Sessions page marked"));

  // The host again from "+", the Sessions page behind: its chooser comes to the front.
  ASSERT_TRUE(open_from_new_session(p, "far-askmark")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto asking = p.wait([&](const Look& l) {
    return l.shown("session-chooser") && l.text("choose-tmux-0") == "build" && pending_title(l) && !l.shown("sessions-page");
  }, "the second connection's chooser in front", 90s);
  ASSERT_TRUE(asking) << p.report();
  EXPECT_TRUE(settles([&](const Look& l) {
    return marked_sections(l) == std::vector<std::string>{"hosts"} && !same_ground(l);
  }, "the chooser in front: Hosts marked, the waiting tab alone chosen"));
  p.screenshot("asking-in-front");

  // Away to the Sessions page: the waiting tab is one more tab not chosen.
  p.click(*p.look(), "nav-sessions");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sessions-page") && !l.shown("session-chooser"); },
                     "the Sessions page again")) << p.report();
  EXPECT_TRUE(settles([&](const Look& l) {
    return marked_sections(l) == std::vector<std::string>{"nav-sessions"} && same_ground(l);
  }, "the Sessions page: Sessions marked, no tab chosen"));
  p.screenshot("asking-behind-sessions");

  // The host's shell tab in front: it alone is drawn chosen.
  p.click(*p.look(), live_title);
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == keys[0] && !l.shown("session-chooser"); },
                     "the shell tab in front")) << p.report();
  EXPECT_TRUE(settles([&](const Look& l) { return marked_sections(l) == std::vector<std::string>{"hosts"} && !same_ground(l); },
                      "the shell tab chosen, the waiting one not"));
  const auto front = p.look();
  ASSERT_TRUE(front && pending_title(*front) && front->find(live_title)) << p.report();
  // The tab in front is drawn on the terminal's ground; the waiting tab on the strip's.
  const auto* live = front->find(live_title);
  const auto* waiting = pending_title(*front);
  const unsigned shown_ground = tab_ground(*front, *live);
  EXPECT_NE(tab_ground(*front, *waiting), shown_ground);
  p.screenshot("asking-behind-shell");

  // Its tab brings the chooser back, chosen again.
  p.click(*waiting);
  EXPECT_TRUE(p.wait([](const Look& l) { return l.shown("session-chooser"); }, "the chooser back")) << p.report();
  EXPECT_TRUE(settles([&](const Look& l) {
    const Item* w = pending_title(l);
    return w && tab_ground(l, *w) == shown_ground && !same_ground(l);
  }, "the waiting tab chosen again"));

  // From the other pages the same: "+" and the host bring the waiting chooser to the
  // front, and the page's own section brings the page back.
  struct Page {
    std::string section, page;
  };
  for (const Page& pg : {Page{"nav-sessions", "sessions-page"}, Page{"nav-tunnels", "tunnels-page"},
                         Page{"nav-snippets", "snippets-page"}}) {
    p.click(*p.look(), pg.section);
    ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown(pg.page) && !l.shown("session-chooser"); }, pg.page))
        << p.report();
    ASSERT_TRUE(open_from_new_session(p, "far-askmark")) << p.report();
    ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown("session-chooser") && !l.shown(pg.page); },
                       "the waiting chooser in front of " + pg.page))
        << p.report();
    EXPECT_TRUE(settles([](const Look& l) { return marked_sections(l) == std::vector<std::string>{"hosts"}; },
                        "the chooser in front of " + pg.page + ": Hosts marked"));
    p.click(*p.look(), pg.section);
    EXPECT_TRUE(p.wait([&](const Look& l) { return l.shown(pg.page) && !l.shown("session-chooser"); },
                       pg.page + " back from its section"))
        << p.report();
    EXPECT_TRUE(settles([&](const Look& l) { return marked_sections(l) == std::vector<std::string>{pg.section}; },
                        pg.page + " marked again"));
  }
  // Still one waiting connection on the server beside the shell, no tmux session made.
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 2; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(tmux.out({"list-sessions", "-F", "#{session_name}"}), "build");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A split of a host's shell tab while another connection of the host waits at
// its session chooser: the split gets a shell on the tab's own connection, and
// the waiting connection keeps its tab and its question (its Cancel still ends it).
TEST(TmuxTab, ASplitLeavesTheHostsWaitingConnectionAndItsChooser) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvsplitwait");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-split-waiting");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("far-splitwait", World::get().relay().port())) << p.report();
  auto shell = p.wait_prompt(60s);
  ASSERT_TRUE(shell) << p.report();
  const auto keys = strip_keys(*shell);
  ASSERT_EQ(keys.size(), 1u) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 1; }, 30s)) << login_shells(far.user().uid);

  ASSERT_TRUE(open_from_new_session(p, "far-splitwait")) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto asking = [&](const Look& l) {
    return l.shown("session-chooser") && l.text("choose-tmux-0") == "build" && connecting_tab(l);
  };
  auto c = p.wait(asking, "the second connection's chooser", 90s);
  ASSERT_TRUE(c) << p.report();
  const std::string waiting = connecting_tab(*c)->name;
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 2; }, 30s)) << login_shells(far.user().uid);

  // Back to the shell tab, and split it.
  p.click(*c->find("tab-" + keys[0] + "-title"));
  auto front = p.wait([&](const Look& l) { return active_key(l) == keys[0] && l.shown("split-right"); },
                      "the shell tab in front");
  ASSERT_TRUE(front) << p.report();
  p.click(*front, "split-right");
  auto split = p.wait([&](const Look& l) {
    const auto k = strip_keys(l);
    return k.size() == 2 && l.shown("terminal-slot-" + k[0]) && l.shown("terminal-slot-" + k[1]);
  }, "the split's new shell beside the first", 60s);
  ASSERT_TRUE(split) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 3; }, 30s)) << login_shells(far.user().uid);
  EXPECT_TRUE(split->find(waiting) && split->find(waiting)->visible) << "the waiting tab left the strip\n" << p.report();
  p.screenshot("split-beside-waiting");

  // The waiting tab still asks; its Cancel ends that connection only.
  ASSERT_TRUE(split->find(waiting)) << p.report();
  p.click(*split->find(waiting));
  c = p.wait([&](const Look& l) { return asking(l) && connecting_tab(l)->name == waiting; }, "its chooser again");
  ASSERT_TRUE(c) << p.report();
  p.click(*c, "cancel-session");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.shown("session-chooser") && !connecting_tab(l); },
                     "the connection tab gone")) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 2; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(tmux.out({"list-sessions", "-F", "#{session_name}"}), "build");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A tmux tab left open at quit comes back on the next start as the tmux tab:
// attached again in control mode to the same session, its panes shown, the
// keys reaching them, and no plain shell left beside it.
TEST(TmuxTab, ATmuxTabComesBackAfterARestartAttachedToItsSession) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvtmuxback");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"split-window", "-h", "-t", "build:0"}).status, 0);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "alpha"}).status, 0);
  auto home = std::make_shared<Home>();
  auto control_clients = [&](const std::string& session) {
    const auto l = tmux.out({"list-clients", "-t", session, "-F", "#{client_control_mode}"});
    return std::count(l.begin(), l.end(), '1');
  };
  {
    Program p(World::get(), "tmux-restore-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-back", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto c = p.wait([](const Look& m) { return m.shown("choose-tmux-1"); }, "the session chooser", 90s);
    ASSERT_TRUE(c) << p.report();
    ASSERT_EQ(c->text("choose-tmux-1"), "build");
    p.click(*c, "choose-tmux-1");
    auto tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 2; },
                      "the picked session in a tmux tab", 60s);
    ASSERT_TRUE(tab) << p.report();
    EXPECT_TRUE(eventually([&] { return control_clients("build") == 1; })) << tmux.out({"list-clients"});
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  // Our client left with the window; the session stays.
  ASSERT_TRUE(eventually([&] { return tmux.format("build", "#{session_attached}") == "0"; }));

  // The host's password is asked for as often as it comes, until `done` shows.
  auto until = [&](Program& p, const std::function<bool(const Look&)>& done) -> std::optional<Look> {
    for (int round = 0; round < 4; ++round) {
      auto l = p.wait([&](const Look& m) { return done(m) || (m.shown("prompt-dialog") && m.focused("credential")); },
                      "the restored tab or the password question", 90s);
      if (!l) {
        p.screenshot("tmux-not-back");
        ADD_FAILURE() << "tabs " << ::testing::PrintToString(strip_titles(*p.look())) << "\n" << p.report();
        return std::nullopt;
      }
      if (done(*l)) return l;
      p.type(far.password() + "\n");
    }
    return std::nullopt;
  };
  Program p(World::get(), "tmux-restore-again", {.home = home});
  auto tab = until(p, [](const Look& m) {
    return !m.shown("prompt-dialog") && m.shown("tmux-window-area") && count_panes(m) == 2;
  });
  ASSERT_TRUE(tab) << p.report();
  p.screenshot("tmux-restored");
  EXPECT_EQ(tab->text("tmux-session"), "tmux session build");
  EXPECT_EQ(strip_titles(*tab), std::vector<std::string>{"build"});
  // Control mode again, on the same session and not the other one.
  EXPECT_TRUE(eventually([&] { return control_clients("build") == 1; })) << tmux.out({"list-clients"});
  EXPECT_EQ(tmux.format("alpha", "#{session_attached}"), "0");
  // The keys reach the session's active pane.
  const auto active = tmux.format("build", "#{pane_id}");
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.focused("terminal", "tmux-pane-" + active); }, "the keys on the pane",
                     60s))
      << p.report();
  p.type("echo back-$((4*4))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text(active).find("back-16") != std::string::npos; }))
      << tmux.pane_text(active);
  // The shell the connection opened first is not kept beside the tab.
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 0; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(p.qml_warnings(), "");
  ASSERT_EQ(p.quit(), 0) << p.report();

  // The session ended while the program was closed: the tab comes back as the host's shell, and says why.
  const auto killed = tmux.run({"kill-session", "-t", "build"});
  ASSERT_EQ(killed.status, 0) << killed.output << tmux.out({"list-sessions"}) << "\n" << p.report();
  Program q(World::get(), "tmux-restore-gone", {.home = home});
  auto shell = until(q, [](const Look& m) {
    return !m.shown("prompt-dialog") && !m.shown("tmux-window-area") &&
           m.text("workspace-notice-text") == "The selected session has ended";
  });
  ASSERT_TRUE(shell) << q.report();
  EXPECT_EQ(strip_titles(*shell).size(), 1u);
  ASSERT_TRUE(q.wait_prompt(60s)) << q.report();
  EXPECT_EQ(tmux.format("alpha", "#{session_attached}"), "0");
  EXPECT_EQ(q.qml_warnings(), "");
  EXPECT_EQ(q.quit(), 0) << q.report();
}

// tmux's control mode stops starting on the server (the far user's shell
// refuses "tmux -C" once told to): after our control client is detached, the
// tab tries again and then shows the session through an ordinary tmux attach
// in a plain terminal, which takes the keys.
TEST(TmuxTab, AControlModeThatNoLongerStartsFallsBackToAPlainTerminal) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvfallback");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  const auto refuse = far.file("refuse-control");
  // bash reads ~/.bashrc for the commands sshd runs: control-mode starts fail there while the flag exists.
  const auto rc = far.user().home / ".bashrc";
  ts::write_file_atomic(rc, ts::read_file(rc) + "case \"$BASH_EXECUTION_STRING\" in *\" -C \"*) [ -e '" + refuse.string() +
                                "' ] && { echo 'control mode refused' >&2; exit 1; } ;; esac\n",
                        0644, int(far.user().uid), int(far.user().gid));

  Program p(World::get(), "tmux-fallback");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-fallback")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 1; }, "the tmux tab",
                     60s))
      << p.report();
  auto clients = [&] { return tmux.out({"list-clients", "-t", "build", "-F", "#{client_control_mode}"}); };
  ASSERT_TRUE(eventually([&] { return clients() == "1"; })) << clients();

  ts::write_file(refuse, "");
  ASSERT_EQ(tmux.run({"detach-client", "-s", "build"}).status, 0);
  auto plain = p.wait([](const Look& m) {
    return !m.shown("tmux-window-area") && m.text("workspace-notice-text") ==
                                               "tmux did not answer. Korvane continues with a plain terminal.";
  }, "the plain terminal and its notice", 120s);
  ASSERT_TRUE(plain) << p.report();
  // An ordinary client draws the session (no control client left) and the keys reach it.
  EXPECT_TRUE(eventually([&] { return clients() == "0"; })) << clients();
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal"); }, "the keys on the terminal", 60s)) << p.report();
  p.type("echo fell-$((6*6))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("build").find("fell-36") != std::string::npos; }))
      << tmux.pane_text("build");
  p.screenshot("tmux-fell-back");
  fs::remove(refuse);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A host whose tmux is older than 3.2 (a stand-in on the far user's PATH
// that tells 3.1 for the real program and server): the session picked on
// connect opens in an ordinary terminal from the start, with no control
// client at the server and no fallback notice, and the keys reach it.
TEST(TmuxTab, ASessionOnAHostWithAnOlderTmuxOpensInAPlainTerminal) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  const auto real = ts::find_program("tmux");
  KORVANE_REQUIRE_PEER(real.has_value(), "tmux");
  RemoteUser far("kvoldtmux");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  auto version = ts::run({real->string(), "-V"}).output;  // "tmux 3.3a"
  version = version.substr(version.find(' ') + 1);
  while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) version.pop_back();
  ASSERT_FALSE(version.empty());
  const auto uid = int(far.user().uid), gid = int(far.user().gid);
  const auto dir = far.user().home / "old-tmux";
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
  ts::write_file_atomic(dir / "tmux",
                        "#!/bin/sh\n[ \"$1\" = -V ] && { echo 'tmux 3.1'; exit 0; }\n"
                        "case \" $* \" in *\" list-sessions \"*) '" + real->string() + "' \"$@\" | sed 's/ " + version +
                            " / 3.1 /'; exit 0 ;; esac\nexec '" + real->string() + "' \"$@\"\n",
                        0755, uid, gid);
  // bash reads ~/.bashrc for the commands sshd runs: the stand-in comes first on their PATH.
  const auto rc = far.user().home / ".bashrc";
  ts::write_file_atomic(rc, ts::read_file(rc) + "export PATH='" + dir.string() + "':\"$PATH\"\n", 0644, uid, gid);

  Program p(World::get(), "tmux-old");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-oldtmux")) << p.report();
  auto clients = [&] { return tmux.out({"list-clients", "-t", "build", "-F", "#{client_control_mode}"}); };
  ASSERT_TRUE(eventually([&] { return clients() == "0"; })) << clients() << "\n" << p.report();
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal") && !m.shown("tmux-window-area"); },
                     "the ordinary terminal with the keys", 60s))
      << p.report();
  p.type("echo old-$((6*7))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("build").find("old-42") != std::string::npos; }))
      << tmux.pane_text("build");
  // Never a control client, and nothing said of a fallback.
  EXPECT_EQ(clients(), "0");
  auto l = p.look();
  ASSERT_TRUE(l) << p.report();
  EXPECT_NE(l->text("workspace-notice-text"), "tmux did not answer. Korvane continues with a plain terminal.");
  EXPECT_FALSE(l->shown("tmux-window-area"));
  p.screenshot("tmux-old-plain");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The tab's own buttons split, close and rename at tmux; a focused divider
// moves by a cell per arrow key; a 100 KiB paste reaches the pane whole; a
// pane whose program ended shows its mark; the ended session's "Open a new
// shell" gives the host's shell in its place.
TEST(TmuxTab, PanesAreSplitClosedRenamedAndResizedFromTheTabAndTakeAWholePaste) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
  RemoteUser far("kvpanes");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  ASSERT_EQ(tmux.run({"set-option", "-g", "remain-on-exit", "on"}).status, 0);

  Program p(World::get(), "tmux-panes");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-panes")) << p.report();
  auto tab = p.wait([](const Look& m) {
    return m.shown("tmux-split-right") && count_panes(m) == 1 && m.focused("terminal", "tmux-pane-%0");
  }, "the tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();
  auto panes = [&] { return tmux.out({"list-panes", "-t", "build", "-F", "#{pane_id}"}); };

  // Split right, then below the new pane: three at tmux and on the screen.
  p.click(*tab, "tmux-split-right");
  tab = p.wait([](const Look& m) { return count_panes(m) == 2 && m.focused("terminal", "tmux-pane-%1"); },
               "two panes, the keys on the new one", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(tmux.format("%1", "#{pane_at_left}"), "0");
  p.click(*tab, "tmux-split-down");
  tab = p.wait([](const Look& m) { return count_panes(m) == 3 && m.focused("terminal", "tmux-pane-%2"); },
               "three panes", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(panes(), "%0\n%1\n%2");
  EXPECT_EQ(tmux.format("%2", "#{pane_at_top}"), "0");
  // Close pane closes the one with the keys.
  p.click(*tab, "tmux-close-pane");
  tab = p.wait([](const Look& m) { return count_panes(m) == 2 && !m.find("tmux-pane-%2"); }, "the pane closed", 60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(panes(), "%0\n%1");

  // Rename the window: typed into the field, Enter; tmux and the strip take the name.
  p.click(*tab, "tmux-rename-window");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("tmux-rename-field"); }, "the rename field")) << p.report();
  p.key("ctrl+a");
  p.type("logs\n");
  EXPECT_TRUE(eventually([&] { return tmux.format("build:0", "#{window_name}") == "logs"; }))
      << tmux.format("build:0", "#{window_name}");
  EXPECT_TRUE(p.wait([](const Look& m) { return m.text("tmux-window-@0") == "0: logs"; }, "the new name in the strip"))
      << p.report();

  // The divider, focused by a click, moves one cell per arrow key.
  const auto width = [&] { return std::stoi("0" + tmux.format("%0", "#{pane_width}")); };
  const auto before = width();
  tab = p.look();
  ASSERT_TRUE(tab && tab->find("tmux-divider-0"));
  p.click(*tab, "tmux-divider-0");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("tmux-divider-0"); }, "the focused divider")) << p.report();
  p.key("Right");
  EXPECT_TRUE(eventually([&] { return width() == before + 1; })) << before << " -> " << width();
  p.key("Left");
  EXPECT_TRUE(eventually([&] { return width() == before; })) << before << " -> " << width();
  // Keys faster than tmux's answers each count.
  p.key("Left");
  p.key("Left");
  p.key("Left");
  EXPECT_TRUE(eventually([&] { return width() == before - 3; })) << before << " -> " << width();

  // 100 KiB pasted into the right pane reaches the program there whole.
  p.click(*p.look(), "tmux-pane-%1");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal", "tmux-pane-%1"); }, "the keys on %1")) << p.report();
  const auto target = far.file("pasted.txt");
  p.type("stty raw -echo; head -c 102400 > " + target.string() + "\n");
  // The shell has handed the terminal to head (and left bracketed paste) before the paste.
  ASSERT_TRUE(eventually([&] { return fs::exists(target); })) << tmux.pane_text("%1");
  std::string text;
  for (int i = 0; text.size() < 102400; ++i) text += fmt::format("{:06} the quick brown fox jumps over the lazy dog {:06}\n", i, i);
  text.resize(102400);
  ClipboardOwner owner(text);
  p.key("ctrl+shift+v");
  // Many lines: the pane asks first.
  auto shown_paste = [](const Look& m) -> const Item* {
    for (const auto* i : m.starting("action.paste"))
      if (i->visible && i->name == "action.paste") return i;
    return nullptr;
  };
  auto ask = p.wait([&](const Look& m) { return shown_paste(m) != nullptr; }, "the paste question", 30s);
  ASSERT_TRUE(ask) << p.report();
  p.click(*shown_paste(*ask));
  EXPECT_TRUE(eventually([&] { return fs::exists(target) && fs::file_size(target) == 102400; }, 120s))
      << (fs::exists(target) ? fs::file_size(target) : 0);
  // As a terminal pastes: each line feed goes as a carriage return (raw mode keeps it so).
  auto sent = text;
  std::replace(sent.begin(), sent.end(), '\n', '\r');
  EXPECT_EQ(ts::read_file(target), sent);

  // The left pane's program ends: its mark says with which status.
  p.click(*p.look(), "tmux-pane-%0");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("terminal", "tmux-pane-%0"); }, "the keys on %0")) << p.report();
  p.type("exit 3\n");
  tab = p.wait([](const Look& m) { return m.shown("tmux-dead-%0"); }, "the dead pane's mark", 60s);
  ASSERT_TRUE(tab) << p.report();
  // Until the status reaches the window the mark says only that the program ended,
  // never a status left blank; then the status follows.
  const auto dead_text = tab->text("tmux-dead-text-%0");
  EXPECT_TRUE(dead_text == "The program in this pane ended." ||
              dead_text == "The program in this pane ended with status 3.")
      << dead_text;
  // tmux has the status only once it has reaped the pane's program; now and
  // then here it keeps neither status nor signal for a minute and more after
  // the pane died. The window follows what tmux has.
  const auto facts = [&] { return tmux.format("%0", "dead #{pane_dead} status [#{pane_dead_status}] signal [#{pane_dead_signal}]"); };
  if (eventually([&] { return !tmux.format("%0", "#{pane_dead_status}").empty(); })) {
    tab = p.wait([](const Look& m) { return m.text("tmux-dead-text-%0") == "The program in this pane ended with status 3."; },
                 "the pane's exit status", 60s);
    ASSERT_TRUE(tab) << facts() << "\n" << p.report();
  } else {
    ::testing::Test::RecordProperty("dead_pane_without_status", facts());
    tab = p.look();
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->text("tmux-dead-text-%0"), "The program in this pane ended.") << facts();
  }
  EXPECT_EQ(tmux.format("%0", "#{pane_dead}"), "1");
  p.screenshot("tmux-dead-pane");

  // The session ends at the server; "Open a new shell" gives the host's shell in a tab.
  ASSERT_EQ(tmux.run({"kill-session", "-t", "build"}).status, 0);
  tab = p.wait([](const Look& m) { return m.shown("replace-ended-tmux"); }, "the ended banner", 60s);
  ASSERT_TRUE(tab) << p.report();
  p.click(*tab, "replace-ended-tmux");
  // The host's connection went with the session's last pane: the host is dialled again.
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("tmux-window-area") && m.focused("terminal"); },
                     "the new shell", 60s))
      << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_TRUE(eventually([&] { return login_shells(far.user().uid) == 1; }, 30s)) << login_shells(far.user().uid);
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST(TmuxTab, AnotherClientsKillPaneIsFollowedAndTheSessionIsRenamedAndClosedFromTheTab) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvrenames");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "tmux-renames");
  HostSteps steps{p, far};
  ASSERT_TRUE(first_session(steps, "far-renames")) << p.report();
  auto tab = p.wait([](const Look& m) {
    return m.shown("tmux-rename-session") && count_panes(m) == 1 && m.focused("terminal", "tmux-pane-%0");
  }, "the tmux tab", 60s);
  ASSERT_TRUE(tab) << p.report();
  // A second session keeps the far server up once the tab's own is closed.
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "spare"}).status, 0);
  auto sessions = [&] { return tmux.out({"list-sessions", "-F", "#{session_name}"}); };

  // Another client splits and then kills the new pane: the window follows both.
  const auto split = tmux.out({"split-window", "-h", "-t", "%0", "-P", "-F", "#{pane_id}"});
  ASSERT_EQ(split.rfind('%', 0), 0u) << split;
  const auto box = "tmux-pane-" + split;
  ASSERT_TRUE(p.wait([&](const Look& m) { return count_panes(m) == 2 && m.shown(box); }, "two panes", 60s))
      << p.report();
  ASSERT_EQ(tmux.run({"kill-pane", "-t", split}).status, 0);
  tab = p.wait([&](const Look& m) {
    return count_panes(m) == 1 && !m.find(box) && !m.shown("tmux-divider-0") &&
           m.focused("terminal", "tmux-pane-%0");
  }, "the killed pane gone, the keys back on the first", 60s);
  ASSERT_TRUE(tab) << p.report();
  p.type("echo still-$((5*5))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("still-25") != std::string::npos; }))
      << tmux.pane_text("%0");

  // Rename the session: typed into its field, Enter; tmux and the tab's label take the name.
  p.click(*tab, "tmux-rename-session");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("tmux-rename-session-field"); }, "the session's name field"))
      << p.report();
  p.key("ctrl+a");
  p.type("renamed\n");
  EXPECT_TRUE(eventually([&] { return sessions() == "renamed\nspare"; })) << sessions();
  tab = p.wait([](const Look& m) { return m.text("tmux-session") == "tmux session renamed"; }, "the new name on the tab");
  ASSERT_TRUE(tab) << p.report();
  // The keys are back on the pane.
  p.type("echo back-$((4*4))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text("%0").find("back-16") != std::string::npos; }))
      << tmux.pane_text("%0");

  // Close the session: it is gone at the server, the other one stays, the tab says it ended.
  p.click(*tab, "tmux-close-session");
  EXPECT_TRUE(eventually([&] { return sessions() == "spare"; })) << sessions();
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("replace-ended-tmux") && !m.shown("tmux-close-session"); },
                     "the ended banner", 60s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
