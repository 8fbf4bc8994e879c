// What a screen reader reads of the window, taken from the accessibility bus
// as an assistive program takes it: the terminal is named after its tab until
// the program in it sets a title, and then after that title.
#include <thread>

#include "desktop/tests/acceptance/accessibility_bus.h"
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

// The names of the terminals the bus shows, with every node when asked.
std::vector<std::string> terminal_names(const AccessibilityBus& a11y, std::string* all = nullptr) {
  std::vector<std::string> out;
  auto nodes = a11y.read();
  if (!nodes) {
    if (all) *all = "the bus could not be read: " + nodes.error();
    return out;
  }
  if (all) all->clear();
  for (const auto& n : *nodes) {
    if (n.role == "terminal") out.push_back(n.name);
    if (all) *all += std::string(std::size_t(n.depth) * 2, ' ') + n.role + " \"" + n.name + "\"\n";
  }
  return out;
}

TEST(AccessibleNames, TheTerminalIsNamedAfterItsTabThenAfterTheProgramsTitle) {
  if (!World::available() || !AccessibilityBus::available())
    GTEST_SKIP() << "needs Xvfb, the keyring, sshd, root and at-spi2-core";
  auto& world = World::get();
  AccessibilityBus a11y(world.bus());
  ASSERT_TRUE(a11y.wait_ready(60s)) << a11y.log();
  Program p(world, "a11y-names", {.env = a11y.program_env()});
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  auto prompt = p.wait_prompt(60s);
  ASSERT_TRUE(prompt) << p.report();
  const auto titles = strip_titles(*prompt);
  ASSERT_EQ(titles.size(), 1u) << p.report();
  ASSERT_FALSE(titles[0].empty());

  // The bridge answers from the program's UI thread: a busy machine makes the
  // first reads slow, so each wait is for the name, not for a time.
  std::string tree;
  auto named = [&](const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const auto names = terminal_names(a11y, &tree);
      if (names == std::vector<std::string>{want}) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  };
  EXPECT_TRUE(named(titles[0])) << "the tab is \"" << titles[0] << "\"; the bus shows:\n" << tree;

  p.type("printf '\\033]2;build-log\\007'; echo SE''NT\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("SENT") != std::string::npos; },
                     "the title sent", 60s))
      << p.report();
  EXPECT_TRUE(named("build-log")) << "the bus shows:\n" << tree;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
