// The tab strip as tabs are added and renamed: tabs shrink to fit before the
// strip scrolls, and tabs the user renamed keep their names across a restart
// (a host's tab and a local shell's, renamed from the tab menu).
#include <algorithm>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// The tab menu's Rename on the tab, the name typed, Enter.
bool rename(Program& p, const std::string& key, const std::string& name) {
  auto l = p.look();
  if (!l || !l->find("tab-menu-" + key)) return false;
  p.click(*l, "tab-menu-" + key);
  auto menu = p.wait([](const Look& m) { return m.shown("tab-menu-entry-tabs.rename"); }, "the tab menu");
  if (!menu) return false;
  p.click(*menu, "tab-menu-entry-tabs.rename");
  if (!p.wait([&](const Look& m) { return m.focused("tab-rename-" + key); }, "the name field")) return false;
  p.key("ctrl+a");
  p.type(name + "\n");
  return bool(p.wait([&](const Look& m) { return m.text("tab-" + key + "-title") == name; }, "the new name"));
}

class TabNames : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

TEST_F(TabNames, RenamedTabsKeepTheirNamesAfterARestart) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "tab-names-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-names", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.new_local_tab(*remote);
    auto two = p.wait([](const Look& l) { return strip_keys(l).size() == 2; }, "a local tab too");
    ASSERT_TRUE(two) << p.report();
    ASSERT_TRUE(p.wait_prompt()) << p.report();
    const auto keys = strip_keys(*two);
    ASSERT_TRUE(rename(p, keys[0], "Splitty")) << p.report();
    ASSERT_TRUE(rename(p, keys[1], "Notes")) << p.report();
    auto named = p.look();
    ASSERT_TRUE(named);
    ASSERT_EQ(strip_titles(*named), (std::vector<std::string>{"Splitty", "Notes"}));
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "tab-names-again", {.home = home});
  const std::vector<std::string> want{"Splitty", "Notes"};
  std::optional<Look> back;
  for (int round = 0; round < 4 && !back; ++round) {
    auto l = p.wait([&](const Look& m) {
      return (strip_titles(m) == want && !m.shown("prompt-dialog")) || (m.shown("prompt-dialog") && m.focused("credential"));
    }, "the named tabs or a password question", 60s);
    if (!l) break;
    if (strip_titles(*l) == want && !l->shown("prompt-dialog")) back = l;
    else p.type(far.password() + "\n");
  }
  auto now = p.look();
  ASSERT_TRUE(now);
  p.screenshot("tab-names-after-restart");
  EXPECT_EQ(strip_titles(*now), want) << p.report();
  // The host's tab is the live one again (not a placeholder), still with its name.
  EXPECT_TRUE(p.wait([&](const Look& l) {
    return strip_titles(l) == want && std::ranges::count_if(l.all("terminal"), [](const Item* t) {
             return t->text.find("kv$") != std::string::npos;
           }) >= 1;
  }, "a shell in the tabs", 60s)) << p.report();
}

// At 1000 and 1280 pixels wide, as many tabs as the strip holds at their
// smallest all show whole, with no scroll arrows; one more scrolls.
TEST(TabStripFit, TabsShrinkBeforeTheStripScrolls) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  for (int width : {1000, 1280}) {
    Program p(World::get(), "tab-fit-" + std::to_string(width));
    auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    ASSERT_TRUE(ready) << p.report();
    World::get().input().resize(ready->window, width, 700);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == width; }, "the width", 10s)) << p.report();
    p.new_local_tab(*p.look());
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
    auto sized = p.look();
    ASSERT_TRUE(sized);
    const double room = sized->find("open-sessions")->w;
    // The smallest a live tab gets, with the strip's spacing.
    const int fit = int((room + 4) / (112 + 4));
    ASSERT_GE(fit, 3) << "room " << room << " at " << width;
    for (int n = 1; n < fit; ++n) {
      p.new_local_tab(*p.look());
      ASSERT_TRUE(p.wait([&](const Look& m) { return int(strip_keys(m).size()) == n + 1; }, "one more tab")) << p.report();
    }
    auto all = p.wait([&](const Look& m) {
      if (int(strip_keys(m).size()) != fit || m.shown("tabs-scroll-left")) return false;
      const Item* strip = m.find("open-sessions");
      for (const auto& k : strip_keys(m)) {
        const Item* t = m.find("tab-strip-" + k);
        if (!t || t->x < strip->x - 0.5 || t->x + t->w > strip->x + strip->w + 0.5) return false;
      }
      return true;
    }, std::to_string(fit) + " tabs whole in the strip at " + std::to_string(width), 10s);
    EXPECT_TRUE(all) << p.report();
    p.screenshot("tabs-fit");
    p.new_local_tab(*p.look());
    EXPECT_TRUE(p.wait([](const Look& m) { return m.shown("tabs-scroll-left"); }, "the strip scrolling", 10s)) << p.report();
  }
}

// Three shells and a connection waiting on its host-key question, as a user
// has them at 1280 pixels: all four whole without scroll arrows, and no title
// or status runs up to a tab's buttons or past its edge.
TEST(TabStripFit, AWaitingConnectionFitsBesideThreeShellsWithItsTextsClear) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far;
  Program p(World::get(), "tab-fit-mixed");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  World::get().input().resize(ready->window, 1280, 800);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == 1280; }, "the width", 10s)) << p.report();
  for (int n = 1; n <= 3; ++n) {
    p.new_local_tab(*p.look());
    ASSERT_TRUE(p.wait([&](const Look& m) { return int(strip_keys(m).size()) == n; }, "one more shell", 60s)) << p.report();
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  }
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-fit", World::get().relay().port())) << p.report();
  std::string why;
  auto fits = p.wait([&](const Look& m) {
    const Item* strip = m.find("open-sessions");
    const auto waiting = m.starting("connecting-tab-");
    if (!strip || strip_keys(m).size() != 3 || waiting.empty()) return why = "not yet four tabs", false;
    if (m.shown("tabs-scroll-left")) return why = "scroll arrows, strip " + std::to_string(strip->w), false;
    // A text's right end against the tab's edge, or against its menu button.
    const auto clear = [&](const std::string& text, double end) {
      const Item* t = m.find(text);
      if (!t || !t->visible) return true;
      if (t->x + t->w > end - 2) return why = text + " reaches " + std::to_string(t->x + t->w) + " of " + std::to_string(end), false;
      return true;
    };
    for (const auto& k : strip_keys(m)) {
      const Item* t = m.find("tab-strip-" + k);
      const Item* menu = m.find("tab-menu-" + k);
      if (!t || !menu || t->x < strip->x - 0.5 || t->x + t->w > strip->x + strip->w + 0.5) return why = k + " not whole", false;
      if (!clear("tab-" + k + "-title", menu->x) || !clear("tab-" + k + "-status", menu->x)) return false;
    }
    for (const Item* w : waiting) {
      if (w->name.ends_with("-title") || w->name.ends_with("-status")) continue;
      if (w->x < strip->x - 0.5 || w->x + w->w > strip->x + strip->w + 0.5) return why = w->name + " not whole", false;
      if (!clear(w->name + "-title", w->x + w->w) || !clear(w->name + "-status", w->x + w->w)) return false;
    }
    return true;
  }, "three shells and the waiting connection whole", 20s);
  p.screenshot("tabs-fit-mixed");
  EXPECT_TRUE(fits) << why << "\n" << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
