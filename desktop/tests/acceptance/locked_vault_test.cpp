// What a locked vault leaves reachable: no menu entry, shortcut or palette
// entry reads or writes the terminals behind the lock screen, and nothing asked
// for while locked turns up after the unlock.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class LockedVaultJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::string clipboard_now() {
  auto r = ts::run_stdout({"xclip", "-o", "-selection", "clipboard"}, std::nullopt, World::get().x().env(), 10s);
  return r.status == 0 ? r.output : std::string();
}

// Opens menu `menu` (its title's index) and clicks the entry `key`, enabled
// or not, as a user clicks what is drawn; whether it was enabled.
std::optional<bool> click_menu_entry(Program& p, int menu, const std::string& key) {
  auto l = p.look();
  if (!l || !l->shown("menu-title-" + std::to_string(menu))) return std::nullopt;
  p.click(*l, "menu-title-" + std::to_string(menu));
  auto open = p.wait([&](const Look& m) { return m.shown("app-menu") && m.find(key, "app-menu"); }, key, 5s);
  if (!open) return std::nullopt;
  const auto* item = open->find(key, "app-menu");
  const bool enabled = item->enabled;
  p.click(*item);
  // A disabled entry leaves the menu open: Escape closes it.
  if (p.wait([](const Look& m) { return !m.shown("app-menu"); }, "the menu closed", 2s) == std::nullopt) p.key("Escape");
  return enabled;
}

TEST_F(LockedVaultJourney, NothingReadsOrWritesTheTerminalsBehindTheLock) {
  Program p(World::get(), "locked-vault");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  // Two lines on the clipboard, copied while open: a paste of them would ask first.
  p.type("echo first-line\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nfirst-line") != std::string::npos; },
                     "the first echo"))
      << p.report();
  ASSERT_EQ(click_menu_entry(p, 1, "keyboard.action.select_all"), true) << p.report();
  ASSERT_EQ(click_menu_entry(p, 1, "action.copy"), true) << p.report();
  ASSERT_TRUE(ts::wait_until([] { return clipboard_now().find("first-line") != std::string::npos; }, 10s))
      << clipboard_now();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("echo secret-$((6*7))-shown\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("secret-42-shown") != std::string::npos; },
                     "the secret line"))
      << p.report();

  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "menu-title-0");
  auto file = p.wait([](const Look& m) { return m.shown("app-menu") && m.find("menu.file.lock", "app-menu"); },
                     "File, Lock");
  ASSERT_TRUE(file) << p.report();
  p.click(*file->find("menu.file.lock", "app-menu"));
  auto locked = p.wait([](const Look& m) { return m.shown("lock-screen") && !m.shown("terminal"); }, "locked", 20s);
  ASSERT_TRUE(locked) << p.report();

  // The Edit menu's terminal entries and the File menu's vault entries are
  // drawn disabled, and a click on them does nothing.
  for (const char* key : {"keyboard.action.select_all", "action.copy", "action.paste", "menu.edit.clear",
                          "keyboard.action.find"})
    EXPECT_EQ(click_menu_entry(p, 1, key), false) << key;
  for (const char* key : {"keyboard.action.new_tab", "menu.file.new_host", "nav.settings"})
    EXPECT_EQ(click_menu_entry(p, 0, key), false) << key;
  EXPECT_EQ(click_menu_entry(p, 2, "hosts.search.global"), false);
  // Their shortcuts do nothing either: no palette, no new tab, no copy.
  p.keys({"ctrl+shift+a", "ctrl+shift+c", "ctrl+shift+v", "ctrl+shift+k", "ctrl+shift+t", "ctrl+shift+f"});
  std::this_thread::sleep_for(1s);
  auto still = p.look();
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->shown("lock-screen"));
  EXPECT_FALSE(still->shown("workspace-search-dialog")) << p.report();
  p.screenshot("locked-menus");
  // The terminal's text never reached the clipboard.
  EXPECT_EQ(clipboard_now().find("secret-42-shown"), std::string::npos) << clipboard_now();

  p.click(*still, "unlock-after-lock");
  auto back = p.wait([](const Look& m) { return !m.shown("lock-screen") && m.shown("terminal"); }, "unlocked", 60s);
  ASSERT_TRUE(back) << p.report();
  // No paste question waits behind the lock, and one tab, as before.
  std::this_thread::sleep_for(1s);
  auto after = p.look();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->shown("confirm-paste")) << p.report();
  EXPECT_EQ(after->starting("tab-strip-").size(), 1u) << p.report();
  // The shell's line is empty: a command typed now runs as typed.
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto mark = p.home()->path() / "after-unlock";
  p.type("echo ok > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "ok\n");
}

}  // namespace
}  // namespace korvane::acceptance
