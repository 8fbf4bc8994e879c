// The scrollback setting as a user changes it: a local tab that was open
// before the change keeps that many lines from then on, and so does a new one.
#include <thread>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

class ScrollbackSetting : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// 30000 numbers printed, then the find bar asked for one the default limit
// (10000 lines) lets go and a limit of 25000 keeps.
std::string find_old_line(Program& p, const std::string& tag) {
  p.type("clear; seq 1 30000; echo done-" + tag + "\n");
  if (!p.wait([&](const Look& l) { return l.text("terminal").find("\ndone-" + tag + "\nkv$") != std::string::npos; },
              "the numbers in " + tag, 60s))
    return "(no numbers)";
  p.key("ctrl+shift+f");
  if (!p.wait([](const Look& l) { return l.focused("terminal-search-field"); }, "the find bar")) return "(no find bar)";
  p.type("12345");
  // The count of a query typed a moment ago may still be the last one's.
  auto result = p.wait([](const Look& l) {
    return l.text("terminal-search-field") == "12345" && l.text("terminal-search-result") == "1 of 1";
  }, "one match, current", 20s);
  auto last = p.look();
  std::string text = result ? result->text("terminal-search-result") : last ? last->text("terminal-search-result") : "";
  p.screenshot("find-in-" + tag);
  p.key("Escape");
  p.wait([](const Look& l) { return !l.shown("terminal-search") && l.focused("terminal"); }, "the bar closed");
  return text;
}

TEST_F(ScrollbackSetting, AppliesToOpenAndNewLocalTabs) {
  Program p(World::get(), "scrollback");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  p.key("ctrl+shift+s");
  auto s = p.wait([](const Look& l) { return l.shown("settings-page") && l.shown("settings.nav.terminal"); }, "the settings");
  ASSERT_TRUE(s) << p.report();
  p.click(*s, "settings.nav.terminal");
  auto page = p.wait([](const Look& l) {
    return l.shown("terminal-settings") && l.text("history-limit-input") == "10000" && !l.shown("wait-layer");
  }, "the terminal page loaded");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "history-limit-input");
  p.key("ctrl+a");
  p.type("25000\n");
  std::this_thread::sleep_for(500ms);  // the save's wait comes and goes
  auto saved = p.wait([](const Look& l) {
    return l.text("history-limit-input") == "25000" && !l.shown("wait-layer");
  }, "25000 saved");
  ASSERT_TRUE(saved) << p.report();
  p.click(*saved, "close-settings");
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // The tab that was open before the change.
  EXPECT_EQ(find_old_line(p, "open"), "1 of 1");
  p.screenshot("scrollback-open-tab");
  // A new tab.
  auto one = p.look();
  ASSERT_TRUE(one);
  p.new_local_tab(*one);
  ASSERT_TRUE(p.wait([](const Look& l) { return l.starting("tab-strip-").size() == 2; }, "the second tab")) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_EQ(find_old_line(p, "new"), "1 of 1");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
