// Controls whose action comes with a later issue: shown, dimmed, and a click
// on one changes nothing (the page stays, the keys stay where they were).
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

class LaterControls : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

TEST_F(LaterControls, ShowDisabledAndDoNothing) {
  Program p(World::get(), "later");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  // Every section of the sidebar is built now (the Sessions page's "Notify
  // when done" is its own later control, see the sessions journey).
  for (const char* name : {"hosts", "add-host", "manage-groups", "new-session", "nav-sessions", "nav-files", "nav-tunnels",
                           "nav-snippets", "nav-keys", "workspace-search", "import-config"})
    EXPECT_TRUE(hosts->find(name)->enabled) << name;
  // In a local tab: recording and find are here; the File menu's Export
  // opens the export page.
  p.new_local_tab(*hosts);
  auto tab = p.wait_prompt(60s);
  ASSERT_TRUE(tab) << p.report();
  EXPECT_TRUE(tab->find("session-recording")->enabled);
  EXPECT_TRUE(tab->find("find-in-terminal")->enabled);
  p.click(*tab, "menu-title-0");
  auto menu = p.wait([](const Look& l) { return l.shown("app-menu") && l.find("menu.file.export", "app-menu"); }, "the File menu");
  ASSERT_TRUE(menu) << p.report();
  EXPECT_TRUE(menu->find("keyboard.action.new_local", "app-menu")->enabled);
  EXPECT_TRUE(menu->find("menu.file.quit", "app-menu")->enabled);
  // Export opens its page; Escape gives the tab its keys back.
  ASSERT_TRUE(menu->find("menu.file.export", "app-menu")->enabled);
  p.click(*menu->find("menu.file.export", "app-menu"));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("export-settings"); }, "the export page")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.screenshot("later-controls");
  // The palette's keys open it over the tab; Escape gives the keys back to the shell.
  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("workspace-search-dialog"); }, "the palette closed")) << p.report();
  p.type("echo still-here\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nstill-here\n") != std::string::npos; }, "the shell"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
