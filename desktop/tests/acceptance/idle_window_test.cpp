// A window with several live terminals and nothing happening: no CPU spent,
// the focus stays where it is, and every control answers at once.
#include <chrono>
#include <string>
#include <thread>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

int prompts(const Look& l) {
  int n = 0;
  for (const auto* t : l.all("terminal")) {
    std::string s = t->text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    n += s.ends_with("kv$");
  }
  return n;
}

class IdleWindow : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// A split of two shells and two more tabs, left alone: the process sleeps.
TEST_F(IdleWindow, SplitsAndTabsCostNoCpuAndEveryControlAnswers) {
  Program p(World::get(), "idle");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  auto one = p.wait_prompt(60s);
  ASSERT_TRUE(one) << p.report();
  p.click(*one, "split-right");
  auto split = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "a split of two shells");
  ASSERT_TRUE(split) << p.report();
  for (int i = 0; i < 2; ++i) {
    // Looked at anew: as the strip fills, the search gives way and "+" moves.
    auto now = p.look();
    ASSERT_TRUE(now);
    p.new_local_tab(*now);
    ASSERT_TRUE(p.wait([&](const Look& l) { return int(l.starting("tab-strip-").size()) == 3 + i && prompts(l) == 1; },
                       "one more tab"))
        << p.report();
  }
  // Back to the split: both members draw, one holds the keys. The first tab
  // may have scrolled out of the strip's view: scrolled back in first.
  auto tabs = p.look();
  ASSERT_TRUE(tabs);
  for (int i = 0; i < 8 && tabs->find("tab-1")->x < tabs->find("open-sessions")->x; ++i) {
    p.click(*tabs, "tabs-scroll-left");
    tabs = p.look();
  }
  p.click(*tabs, "tab-1");
  auto back = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the split again");
  ASSERT_TRUE(back) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  std::this_thread::sleep_for(1s);  // what the clicks set going has settled

  const auto before = p.look();
  ASSERT_TRUE(before);
  const std::string focused_path = before->focus_item() ? before->focus_item()->path : "";
  const double cpu0 = p.cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const double cpu = p.cpu_seconds() - cpu0;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  p.screenshot("idle");
  RecordProperty("idle_cpu_share", std::to_string(cpu / secs));
  // Idle means asleep: well under a tenth of one core, sanitizers and all.
  EXPECT_LT(cpu / secs, 0.10) << "CPU " << cpu << " s in " << secs << " s";
  auto after = p.look();
  ASSERT_TRUE(after);
  ASSERT_NE(after->focus_item(), nullptr);
  EXPECT_EQ(after->focus_item()->path, focused_path) << "the focus moved by itself";

  // Every control answers: the host list, the menu bar, a tab.
  p.click(*after, "hosts");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list", 5s)) << p.report();
  p.click(*p.look(), "menu-title-0");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("app-menu"); }, "the File menu", 5s)) << p.report();
  p.key("Escape");
  auto strip = p.look();
  ASSERT_TRUE(strip);
  p.click(*strip, "tab-2");
  ASSERT_TRUE(p.wait_prompt(5s)) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A start without a sync target or a due update check has no use for the HTTP
// library with its TLS chain nor for the update unpacker's archive library:
// nothing of them is mapped while the shell waits.
TEST_F(IdleWindow, StartWithoutSyncOrUpdateMapsNoHttpOrArchiveLibrary) {
  Program p(World::get(), "no-http");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  std::this_thread::sleep_for(1s);
  const std::string maps = ts::read_file("/proc/" + std::to_string(p.pid()) + "/maps");
  ASSERT_NE(maps.find("libQt6Core"), std::string::npos) << "the program's mappings were not read";
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_EQ(maps.find("libgnutls"), std::string::npos);
  EXPECT_EQ(maps.find("libarchive"), std::string::npos);
}

// The first view is built without Qt's controls: their libraries and style
// come in with the first menu or hint made of them, not with the window.
TEST_F(IdleWindow, TheFirstViewMapsNoControlsLibrary) {
  Program p(World::get(), "no-controls");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  const std::string maps = ts::read_file("/proc/" + std::to_string(p.pid()) + "/maps");
  ASSERT_NE(maps.find("libQt6Core"), std::string::npos) << "the program's mappings were not read";
  EXPECT_EQ(maps.find("libQt6QuickTemplates2"), std::string::npos);
  EXPECT_EQ(maps.find("libQt6QuickControls2"), std::string::npos);
}

}  // namespace
}  // namespace korvane::acceptance
