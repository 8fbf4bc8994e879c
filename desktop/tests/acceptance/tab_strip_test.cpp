// The strip of open tabs: its menu and the name field own the keyboard while
// open, and a strip with more tabs than fit scrolls and keeps the active tab
// in view, every tab's status inside the tab.
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

std::string last_line(const std::string& screen) {
  std::string s = screen;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  const auto nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

class TabStrip : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!World::available()) return;
    ready_ = start_with_local_tab(program_, "strip");
  }
  static void TearDownTestSuite() { end_suite_program(program_); }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    ASSERT_TRUE(ready_) << program_->report();
    ASSERT_TRUE(program_->wait_prompt()) << program_->report();
  }
  // The shown tab's menu, open.
  std::optional<Look> open_menu() {
    auto l = program_->look();
    if (!l) return l;
    program_->click(*l, "tab-menu-" + active_key(*l));
    return program_->wait([](const Look& m) { return m.shown("tab-menu-entry-tabs.rename"); }, "the tab menu");
  }
  // A command typed whole: its output shows, the first key not lost to a menu.
  void expect_typed_whole(const std::string& word) {
    program_->type("echo " + word + "\n");
    EXPECT_TRUE(program_->wait([&](const Look& l) { return l.text("terminal").find("\n" + word + "\nkv$") != std::string::npos; },
                               "the shell echoing " + word))
        << program_->report();
  }

  inline static Program* program_ = nullptr;
  inline static bool ready_ = false;
};

TEST_F(TabStrip, RenameFieldTakesTheNameAndTheShellNone) {
  auto& p = *program_;
  auto menu = open_menu();
  ASSERT_TRUE(menu) << p.report();
  const auto key = active_key(*menu);
  p.click(*menu, "tab-menu-entry-tabs.rename");
  auto field = p.wait([&](const Look& l) { return l.focused("tab-rename-" + key); }, "the name field focused");
  ASSERT_TRUE(field) << p.report();
  p.key("ctrl+a");  // the field's own: select all, replaced by what is typed
  p.type("builds\n");
  auto renamed = p.wait([](const Look& l) { return l.text("session-title") == "builds" && l.focused("terminal"); },
                        "the tab renamed and the keys back in the terminal");
  ASSERT_TRUE(renamed) << p.report();
  EXPECT_EQ(renamed->text("terminal").find("builds"), std::string::npos) << renamed->text("terminal");
  EXPECT_EQ(last_line(renamed->text("terminal")), "kv$");
  expect_typed_whole("after-rename");
}

TEST_F(TabStrip, MenuClosesOnEscapeOrAPressOutsideAndKeepsNoKey) {
  auto& p = *program_;
  ASSERT_TRUE(open_menu()) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("tab-menu-entry-tabs.rename") && l.focused("terminal"); },
                     "the menu closed by Escape"))
      << p.report();
  expect_typed_whole("after-escape");

  auto menu = open_menu();
  ASSERT_TRUE(menu) << p.report();
  // A press on the status bar, away from the menu and the tabs.
  const Item* outside = menu->find("terminal-statusbar");
  ASSERT_NE(outside, nullptr);
  p.click(*outside);
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("tab-menu-entry-tabs.rename") && l.focused("terminal"); },
                     "the menu closed by a press outside"))
      << p.report();
  expect_typed_whole("after-click");
}

// The strip focused (a press on its free end), Shift+F10 opens the shown
// tab's menu at that tab, driven by the keys; Escape gives the keys back to
// the terminal.
TEST_F(TabStrip, ShiftF10OnTheFocusedStripOpensTheShownTabsMenu) {
  auto& p = *program_;
  auto l = p.look();
  ASSERT_TRUE(l);
  const auto key = active_key(*l);
  const Item* strip = l->find("open-sessions");
  const Item* tab = l->find("tab-" + key);
  ASSERT_TRUE(strip && tab) << p.report();
  ASSERT_LT(tab->x + tab->w + 40, strip->x + strip->w) << "no free end in the strip";
  Item free_end = *strip;
  free_end.x = strip->x + strip->w - 24;
  free_end.w = 16;
  p.click(free_end);
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("open-sessions-focus"); }, "the strip focused")) << p.report();
  p.key("shift+F10");
  auto menu = p.wait([](const Look& m) { return m.shown("tab-menu-entry-tabs.rename") && m.focused("tab-menu"); },
                     "the tab menu from the keys");
  ASSERT_TRUE(menu) << p.report();
  // Under the shown tab.
  const Item* box = menu->find("tab-menu");
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->x, tab->x, 8) << p.report();
  EXPECT_GE(box->y, tab->y + tab->h - 4);
  p.screenshot("tab-menu-from-keys");
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("tab-menu-entry-tabs.rename") && m.focused("terminal"); },
                     "the menu closed, the keys in the terminal"))
      << p.report();
  expect_typed_whole("after-keys-menu");
}

// A tab dragged onto another takes its place in the strip, leftwards and
// rightwards; the tab ring walks the new order.
TEST_F(TabStrip, ATabDraggedOntoAnotherTakesItsPlace) {
  auto& p = *program_;
  const auto before = strip_keys(*p.look());
  ASSERT_FALSE(before.empty()) << p.report();
  p.new_local_tab(*p.look());
  // On a busy machine the chooser may take its Return before its entries: it stays open then.
  if (!p.wait([&](const Look& l) { return !l.shown("palette-search") || strip_keys(l).size() > before.size(); },
              "the chooser gone", 3s))
    p.key("Return");
  auto two = p.wait([&](const Look& l) { return strip_keys(l).size() == before.size() + 1 && l.focused("terminal"); },
                    "a second tab");
  ASSERT_TRUE(two) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  auto shown = p.look();
  ASSERT_TRUE(shown);
  const auto keys = strip_keys(*shown);
  const std::string first = keys.front(), newest = keys.back();
  ASSERT_NE(first, newest);
  p.drag(*shown->find("tab-" + newest), *shown->find("tab-" + first));
  auto moved = p.wait([&](const Look& l) { return !strip_keys(l).empty() && strip_keys(l).front() == newest; },
                      "the dragged tab first");
  ASSERT_TRUE(moved) << p.report() << " order: " << ::testing::PrintToString(strip_keys(*p.look()));
  p.screenshot("tab-dragged-first");
  auto order = strip_keys(*moved);
  EXPECT_EQ(order[1], first) << ::testing::PrintToString(order);
  // Ctrl+Shift+PageDown from the dragged tab reaches the tab after it in the new order.
  p.click(*moved->find("tab-" + newest));
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == newest; }, "the dragged tab shown")) << p.report();
  p.key("ctrl+shift+Next");
  EXPECT_TRUE(p.wait([&](const Look& l) { return active_key(l) == first; }, "the next tab in the new order")) << p.report();
  // Dragged back the other way, onto the tab now on its right: the first order again.
  auto back = p.look();
  ASSERT_TRUE(back);
  p.drag(*back->find("tab-" + first), *back->find("tab-" + newest));
  EXPECT_TRUE(p.wait([&](const Look& l) { return strip_keys(l) == keys; }, "the first order again"))
      << ::testing::PrintToString(strip_keys(*p.look()));
  // The suite's next case goes on from the newest tab, shown.
  p.click(*p.look(), "tab-" + newest);
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == newest && l.focused("terminal"); }, "the new tab shown"))
      << p.report();
}

TEST_F(TabStrip, TwelveTabsScrollAndKeepTheActiveOneInView) {
  auto& p = *program_;
  // Each new tab is the active one, and in view.
  auto in_view = [](const Look& l, const std::string& key) {
    const Item* strip = l.find("open-sessions");
    const Item* tab = l.find("tab-strip-" + key);
    return strip && tab && tab->visible && tab->x >= strip->x - 0.5 && tab->x + tab->w <= strip->x + strip->w + 0.5;
  };
  // The strip draws only the tabs in view (and a few more): count them by key.
  int newest = std::stoi(active_key(*p.look()));
  for (int opened = newest; opened < 12; ++opened) {
    p.new_local_tab(*p.look());
    auto now = p.wait([&](const Look& l) { return active_key(l) == std::to_string(newest + 1) && l.focused("terminal"); },
                      "tab " + std::to_string(opened + 1));
    ASSERT_TRUE(now) << p.report();
    ++newest;
    EXPECT_TRUE(in_view(*now, active_key(*now))) << "tab " << opened + 1 << " out of view";
  }
  auto full = p.wait_prompt();
  ASSERT_TRUE(full) << p.report();
  p.screenshot("twelve-tabs");
  ASSERT_TRUE(full->shown("tabs-scroll-left")) << "no way to reach the tabs out of view";
  // Every status text stays inside its tab, left of the tab's buttons.
  for (const auto* tab : full->starting("tab-strip-")) {
    const auto key = tab->name.substr(10);
    const Item* status = full->find("tab-" + key + "-status");
    const Item* menu = full->find("tab-menu-" + key);
    ASSERT_TRUE(status && menu) << key;
    EXPECT_LE(status->x + status->w, menu->x + 0.5) << "tab " << key << ": " << status->line;
  }
  // Back to the first tab through the strip's own control.
  const std::string first = "1";
  for (int i = 0; i < 12 && !in_view(*p.look(), first); ++i) p.click(*p.look(), "tabs-scroll-left");
  auto start = p.look();
  ASSERT_TRUE(in_view(*start, first)) << p.report();
  p.click(*start->find("tab-" + first));
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == first && in_view(l, first); }, "the first tab active"))
      << p.report();
  // The tab ring to the last one brings it into view again.
  p.key("ctrl+shift+Prior");
  auto last = p.wait([&](const Look& l) { return active_key(l) != first && !active_key(l).empty(); }, "the last tab");
  ASSERT_TRUE(last) << p.report();
  EXPECT_TRUE(in_view(*last, active_key(*last))) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
