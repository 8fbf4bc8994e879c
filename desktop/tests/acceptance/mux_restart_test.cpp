// Multiplexer tabs across a restart: a tmux tab comes back on the window and
// pane it showed at quit (even when another client moved tmux elsewhere
// meanwhile), and a herdr pane's tab comes back as that pane, in its place.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// The host's password answered as often as it is asked, until `done` shows.
std::optional<Look> answered_until(Program& p, RemoteUser& far, const std::function<bool(const Look&)>& done) {
  for (int round = 0; round < 4; ++round) {
    auto l = p.wait([&](const Look& m) { return done(m) || (m.shown("prompt-dialog") && m.focused("credential")); },
                    "the restored tab or the password question", 90s);
    if (!l) return std::nullopt;
    if (done(*l)) return l;
    p.type(far.password() + "\n");
  }
  return std::nullopt;
}

TEST(MuxRestart, ATmuxTabComesBackOnTheWindowAndPaneItShowed) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvmuxplace");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok);
  // A second window of two panes; tmux shows the first window.
  ASSERT_EQ(tmux.run({"new-window", "-d", "-t", "build"}).status, 0);
  ASSERT_EQ(tmux.run({"split-window", "-d", "-h", "-t", "build:1"}).status, 0);
  const auto second = tmux.out({"display-message", "-p", "-t", "build:1", "#{window_id}"});
  const auto panes = tmux.out({"list-panes", "-t", "build:1", "-F", "#{pane_id}"});
  const auto left = panes.substr(0, panes.find('\n')), right = panes.substr(panes.find('\n') + 1);
  ASSERT_TRUE(second.starts_with("@") && left.starts_with("%") && right.starts_with("%")) << second << " " << panes;
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "mux-place-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(first_session(steps, "far-place")) << p.report();
    auto tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 1; }, "the tab", 60s);
    ASSERT_TRUE(tab) << p.report();
    // The user goes to the second window and clicks the pane on its right.
    p.click(*tab, "tmux-window-" + second);
    // Both panes with their terminals in place (a click before lands on no
    // terminal), laid out for the tab: the window comes at the size it had
    // while hidden and takes the tab's a round trip later, when the panes
    // move; a click before may land on the left pane.
    std::optional<std::pair<double, double>> last;
    auto two = p.wait(
        [&](const Look& m) {
          const auto* area = m.find("tmux-window-area");
          const auto* pane = m.find("tmux-terminal-" + right);
          if (count_panes(m) != 2 || !area || !pane || !pane->visible) return false;
          if (pane->x + pane->w < area->x + area->w - 24) return false;
          const std::pair at{pane->x, pane->w};
          const bool same = last == at;
          last = at;
          return same;
        },
        "the second window laid out for the tab", 30s);
    ASSERT_TRUE(two) << p.report();
    ASSERT_TRUE(eventually([&] { return tmux.format("build", "#{pane_id}") == left; })) << tmux.format("build", "#{pane_id}");
    p.click(*two, "tmux-terminal-" + right);
    ASSERT_TRUE(eventually([&] { return tmux.format("build", "#{pane_id}") == right; })) << tmux.format("build", "#{pane_id}");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  // Another client takes tmux back to the first window while the program is closed.
  ASSERT_EQ(tmux.run({"select-window", "-t", "build:0"}).status, 0);
  ASSERT_EQ(tmux.run({"select-pane", "-t", left}).status, 0);

  Program p(World::get(), "mux-place-again", {.home = home});
  auto back = answered_until(p, far, [](const Look& m) {
    return !m.shown("prompt-dialog") && m.shown("tmux-window-area") && count_panes(m) == 2;
  });
  ASSERT_TRUE(back) << ::testing::PrintToString(strip_titles(*p.look())) << "\n" << p.report();
  EXPECT_TRUE(eventually([&] { return tmux.format("build", "#{window_id} #{pane_id}") == second + " " + right; }))
      << tmux.format("build", "#{window_id} #{pane_id}");
  EXPECT_TRUE(p.wait([&](const Look& m) { return m.focused("terminal", "tmux-pane-" + right); }, "the keys on the pane",
                     60s))
      << p.report();
  p.screenshot("tmux-restored-place");
  p.type("echo placed-$((6*7))\n");
  EXPECT_TRUE(eventually([&] { return tmux.pane_text(right).find("placed-42") != std::string::npos; }))
      << tmux.pane_text(right);
  EXPECT_EQ(p.qml_warnings(), "");
  ASSERT_EQ(p.quit(), 0) << p.report();
}

// The stand-in's running pane shown in its tab.
bool herdr_pane_in_front(const Look& m) {
  return !m.shown("herdr-gone") && !m.shown("prompt-dialog") && m.shown("terminal") &&
         m.text("terminal").find("Writing the docs") != std::string::npos;
}

TEST(MuxRestart, AHerdrTabComesBackAsItsPane) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvherdrback");
  FarHerdr herdr(far.user());
  ASSERT_TRUE(herdr.ok) << "the stand-in herdr did not start";
  auto home = std::make_shared<Home>();
  std::vector<std::string> titles;
  {
    Program p(World::get(), "herdr-back-first", {.home = home});
    ASSERT_TRUE(signed_in(p, far, "far-herdr-back")) << p.report();
    auto l = p.look();
    ASSERT_TRUE(l);
    p.click(*l, "nav-sessions");
    // The running pane's card: its Open, once the page has settled.
    std::optional<std::pair<double, double>> last;
    std::string open;
    auto settled = p.wait(
        [&](const Look& m) {
          if (!m.shown("approval-bar") || !m.shown("sessions-group-NeedsYou")) return false;
          for (const auto* b : m.starting("open-"))
            if (b->within("sessions-group-Running") && b->visible) {
              const std::pair at{b->x, b->y};
              const bool same = last == at;
              last = at;
              open = b->name;
              return same;
            }
          return false;
        },
        "the running pane's card", 90s);
    ASSERT_TRUE(settled) << p.report();
    p.click(*settled, open);
    auto shown = p.wait(herdr_pane_in_front, "the pane in its tab", 60s);
    ASSERT_TRUE(shown) << p.report() << ts::read_file(herdr.log);
    titles = strip_titles(*shown);
    ASSERT_EQ(titles.size(), 2u);  // the host's shell and the pane
    ASSERT_EQ(herdr.sent("terminal.attach").size(), 1u) << ts::read_file(herdr.log);
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "herdr-back-again", {.home = home});
  auto back = answered_until(p, far, [](const Look& m) { return herdr_pane_in_front(m) && strip_keys(m).size() == 2; });
  ASSERT_TRUE(back) << ::testing::PrintToString(strip_titles(*p.look())) << "\n" << p.report() << ts::read_file(herdr.log);
  p.screenshot("herdr-restored");
  // The pane was asked for again, in the tab that showed it, beside the host's shell.
  EXPECT_EQ(herdr.sent("terminal.attach").size(), 2u) << ts::read_file(herdr.log);
  EXPECT_EQ(strip_titles(*back), titles);
  EXPECT_EQ(active_key(*back), strip_keys(*back)[1]);
  EXPECT_EQ(p.qml_warnings(), "");
  ASSERT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
