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
    return l.text("terminal-search-field") == "12345" && l.text("terminal-search-result") == "Match 1 of 1";
  }, "one match, current", 20s);
  auto last = p.look();
  std::string text = result ? result->text("terminal-search-result") : last ? last->text("terminal-search-result") : "";
  p.screenshot("find-in-" + tag);
  p.key("Escape");
  p.wait([](const Look& l) { return !l.shown("terminal-search") && l.focused("terminal"); }, "the bar closed");
  return text;
}

// The terminal settings' scrollback limit set to `lines` and the settings
// closed again; true once saved.
bool set_history_limit(Program& p, const std::string& lines) {
  p.key("ctrl+shift+s");
  auto s = p.wait([](const Look& l) { return l.shown("settings-page") && l.shown("settings.nav.terminal"); }, "the settings");
  if (!s) return false;
  p.click(*s, "settings.nav.terminal");
  auto page = p.wait([](const Look& l) {
    return l.shown("terminal-settings") && l.text("history-limit-input") == "10000" && !l.shown("wait-layer");
  }, "the terminal page loaded");
  if (!page) return false;
  p.click(*page, "history-limit-input");
  p.key("ctrl+a");
  p.type(lines + "\n");
  std::this_thread::sleep_for(500ms);  // the save's wait comes and goes
  auto saved = p.wait([&](const Look& l) {
    return l.text("history-limit-input") == lines && !l.shown("wait-layer");
  }, lines + " saved");
  if (!saved) return false;
  p.click(*saved, "close-settings");
  return true;
}

TEST_F(ScrollbackSetting, AppliesToOpenAndNewLocalTabs) {
  Program p(World::get(), "scrollback");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  ASSERT_TRUE(set_history_limit(p, "25000")) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // The tab that was open before the change.
  EXPECT_EQ(find_old_line(p, "open"), "Match 1 of 1");
  p.screenshot("scrollback-open-tab");
  // A new tab.
  auto one = p.look();
  ASSERT_TRUE(one);
  p.new_local_tab(*one);
  ASSERT_TRUE(p.wait([](const Look& l) { return l.starting("tab-strip-").size() == 2; }, "the second tab")) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_EQ(find_old_line(p, "new"), "Match 1 of 1");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The number of the terminal's first line as shown.
long first_number(const Look& l) {
  const auto text = l.text("terminal");
  return std::atol(text.substr(0, text.find('\n')).c_str());
}

// Set to 1000, a new local tab's `seq 5000` keeps exactly 1000 lines above
// its screen: scrolled to the top, the first line is the one 1000 lines above
// the screen's first.
TEST_F(ScrollbackSetting, ANewTabKeepsTheLinesTheSettingSays) {
  Program p(World::get(), "scrollback-count");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  ASSERT_TRUE(set_history_limit(p, "1000")) << p.report();
  auto back = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("settings-page"); }, "the workspace");
  ASSERT_TRUE(back) << p.report();
  p.new_local_tab(*back);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("clear; seq 5000\n");
  auto bottom = p.wait([](const Look& l) { return l.text("terminal").find("\n5000\nkv$") != std::string::npos; },
                       "the numbers", 60s);
  ASSERT_TRUE(bottom) << p.report();
  const long screen_top = first_number(*bottom);
  ASSERT_GT(screen_top, 1000) << bottom->text("terminal");
  // Page by page to the top: more pages than the lines kept need.
  for (int i = 0; i < 40; ++i) p.key("shift+Prior");
  // At the top once the view no longer moves.
  long shown = -1;
  auto top = p.wait([&](const Look& l) {
    const long now = first_number(l);
    const bool still = now == shown;
    shown = now;
    if (!still) std::this_thread::sleep_for(300ms);
    return still && now < screen_top;
  }, "the view at the top", 30s);
  ASSERT_TRUE(top) << p.report();
  p.screenshot("scrollback-count-top");
  EXPECT_EQ(first_number(*top), screen_top - 1000) << "the screen's first line is " << screen_top;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
