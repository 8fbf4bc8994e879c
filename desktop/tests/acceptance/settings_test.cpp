// The settings: entered from the sidebar, the File menu, the keyboard and the
// search palette; the navigation column switches the page; Escape and the last
// row go back to where the user was.
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

const std::vector<std::string> kRows = {"settings.nav.general",  "settings.nav.terminal",
                                        "settings.nav.keyboard", "settings.nav.security",
                                        "settings.nav.sync_and_devices", "settings.nav.export_data"};

class SettingsPages : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }

  static std::optional<Look> wait_section(Program& p, const std::string& title) {
    return p.wait([&](const Look& l) {
      return l.shown("settings-page") && l.shown("settings-placeholder") && l.text("settings-placeholder") == title &&
             !l.shown("wait-layer");
    }, "the settings on " + title);
  }
  // A page of its own, its values loaded (the load's wait swallows clicks).
  static std::optional<Look> wait_page(Program& p, const std::string& page) {
    return p.wait([&](const Look& l) { return l.shown(page) && !l.shown("wait-layer"); }, "the page " + page);
  }
};

TEST_F(SettingsPages, EnteredFromEveryEntryAndLeftByEscapeAndTheLastRow) {
  Program p(World::get(), "settings");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("sidebar-settings"); },
                      "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  ASSERT_TRUE(hosts->find("sidebar-settings")->enabled);
  p.click(*hosts, "sidebar-settings");
  auto s = p.wait([](const Look& l) { return l.shown("settings-page") && l.shown("close-settings"); }, "the settings");
  ASSERT_TRUE(s) << p.report();
  EXPECT_FALSE(s->shown("host-list-page"));
  // The six rows top to bottom inside the list, the way back below them.
  double y = -1;
  for (const auto& id : kRows) {
    const Item* row = s->find(id, "settings-sections");
    ASSERT_NE(row, nullptr) << id;
    EXPECT_TRUE(row->visible) << id;
    EXPECT_GT(row->y, y) << id;
    EXPECT_EQ(row->h, 34) << id;
    y = row->y;
  }
  EXPECT_GT(s->find("close-settings")->y, y);
  EXPECT_EQ(s->text("settings-heading"), "Settings");
  // Sync and export come with their own pages: dimmed, a click does nothing.
  for (const char* id : {"settings.nav.sync_and_devices", "settings.nav.export_data"}) {
    EXPECT_FALSE(s->find(id)->enabled) << id;
    p.click(*s, id);
  }
  p.click(*s, "settings.nav.terminal");
  // Its stored values loaded: the scrollback limit's default.
  auto terminal = p.wait([](const Look& l) { return l.shown("terminal-settings") && l.text("history-limit-input") == "10000"; },
                         "the terminal page loaded");
  ASSERT_TRUE(terminal) << p.report();
  p.click(*terminal, "settings.nav.security");
  ASSERT_TRUE(wait_page(p, "security-settings")) << p.report();
  p.screenshot("settings-frame");
  p.key("Escape");
  auto back = p.wait([](const Look& l) { return !l.shown("settings-page") && l.shown("host-list-page"); },
                     "the host list again");
  ASSERT_TRUE(back) << p.report();

  // From a tab: the keyboard's Ctrl+Shift+S, then the last row gives the tab its keys back.
  p.click(*back, "new-session");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.key("ctrl+shift+s");
  auto from_keys = p.wait([](const Look& l) { return l.shown("settings-page"); }, "the settings from the keys");
  ASSERT_TRUE(from_keys) << p.report();
  EXPECT_FALSE(from_keys->shown("terminal"));
  p.click(*from_keys, "close-settings");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("echo back-in-tab\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nback-in-tab\n") != std::string::npos; },
                     "the shell"))
      << p.report();

  // The File menu's entry.
  auto tab = p.look();
  ASSERT_TRUE(tab);
  p.click(*tab, "menu-title-0");
  auto menu = p.wait([](const Look& l) { return l.shown("app-menu") && l.find("nav.settings", "app-menu"); }, "the File menu");
  ASSERT_TRUE(menu) << p.report();
  ASSERT_TRUE(menu->find("nav.settings", "app-menu")->enabled);
  p.click(*menu->find("nav.settings", "app-menu"));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("settings-page"); }, "the settings from the menu")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // The palette lists the sections; choosing Keyboard opens that page.
  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette")) << p.report();
  p.type("Keyboard");
  auto listed = p.wait([](const Look& l) {
    for (const auto* e : l.starting("palette-entry-"))
      if (e->text == "Keyboard" && e->enabled) return true;
    return false;
  }, "the keyboard section in the palette");
  ASSERT_TRUE(listed) << p.report();
  for (const auto* e : listed->starting("palette-entry-"))
    if (e->text == "Keyboard") {
      p.click(*e);
      break;
    }
  ASSERT_TRUE(wait_section(p, "Keyboard")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
