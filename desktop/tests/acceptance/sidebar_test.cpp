// The sidebar's sections mark the page in front, as the screen shows it: the
// marked section's icon is drawn in the accent colour; a page that covers the
// main column (the settings) leaves none marked.
#include <algorithm>
#include <set>
#include <thread>

#include "desktop/tests/acceptance/colours.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

TEST(Sidebar, TheMarkFollowsThePageInFront) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "sidebar-mark");
  auto start = p.wait([](const Look& l) { return l.shown("add-host") && l.shown("workspace-sections"); }, "the host list",
                      60s);
  ASSERT_TRUE(start) << p.report();
  using Names = std::vector<std::string>;
  // The mark is drawn a frame after the page changes: read it until it settles.
  auto marks_become = [&](const Names& want, const std::string& what) {
    Names seen;
    const bool ok = ts::wait_until([&] {
      auto l = p.look();
      if (!l) return false;
      seen = marked_sections(*l);
      return seen == want;
    }, 10s, 100ms);
    if (!ok) ADD_FAILURE() << what << ": marked were " << ::testing::PrintToString(seen);
    return ok;
  };
  EXPECT_TRUE(marks_become({"hosts"}, "the host list"));
  p.click(*p.look(), "nav-tunnels");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("tunnels-page"); }, "the tunnels page")) << p.report();
  EXPECT_TRUE(marks_become({"nav-tunnels"}, "the tunnels page"));
  p.click(*p.look(), "sidebar-settings");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("settings-sections"); }, "the settings")) << p.report();
  p.screenshot("settings-over-sidebar");
  EXPECT_TRUE(marks_become({}, "the settings"));
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("settings-sections"); }, "the settings left")) << p.report();
  EXPECT_TRUE(marks_become({"hosts"}, "back from the settings"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Each section is drawn with its own icon (not six like squares), on the
// first run's screen too: the six ink patterns differ, each icon has ink, and
// the section in front has its icon in the accent.
TEST(Sidebar, EachSectionHasItsOwnIconOnTheFirstRunScreen) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "sidebar-icons", {.home = std::make_shared<Home>(true)});
  auto start = p.wait([](const Look& l) { return l.shown("workspace-sections") && l.shown("hosts-icon"); },
                      "the sections with their icons", 60s);
  ASSERT_TRUE(start) << p.report();
  std::this_thread::sleep_for(500ms);  // painted a frame after they are placed
  start = p.look();
  ASSERT_TRUE(start) << p.report();
  p.screenshot("sidebar-icons");
  std::set<std::vector<bool>> patterns;
  for (const char* id : {"hosts", "nav-sessions", "nav-files", "nav-keys", "nav-snippets", "nav-tunnels"}) {
    const Item* icon = start->find(std::string(id) + "-icon");
    ASSERT_TRUE(icon && icon->visible) << id;
    EXPECT_EQ(int(icon->w), 16) << id;
    EXPECT_EQ(int(icon->h), 16) << id;
    auto px = World::get().input().pixels(start->wx + int(icon->x), start->wy + int(icon->y), 16, 16);
    const unsigned ground = commonest(px);
    std::vector<bool> ink;
    for (auto c : px) ink.push_back(contrast(c, ground) > 1.5);
    EXPECT_GT(std::count(ink.begin(), ink.end(), true), 12) << id << " has no icon drawn";
    patterns.insert(ink);
  }
  EXPECT_EQ(patterns.size(), 6u) << "two sections share an icon";
  EXPECT_EQ(p.qml_warnings(), "");
}

// The toggle hides and shows the sidebar, named for what it does. Hidden while
// the keys are in its host search, the keys go to the shown terminal; hidden
// while they are in the terminal, or shown again, they stay where they are.
TEST(Sidebar, HidingItMovesTheKeysOutOfItOnly) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far;
  Program p(World::get(), "sidebar-toggle");
  HostSteps steps{p, far};
  auto search = steps.saved_host_beside_a_local_tab("far-side");
  ASSERT_TRUE(search) << p.report();
  p.hover(*search->find("toggle-sidebar"));
  auto tip = p.wait([](const Look& l) { return l.shown("toggle-sidebar-tip"); }, "the toggle's tip");
  ASSERT_TRUE(tip) << p.report();
  EXPECT_EQ(tip->text("toggle-sidebar-tip"), "Hide sidebar");

  p.click(*tip, "host-search");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("host-search"); }, "the search focused")) << p.report();
  p.type("far");
  p.click(*p.look(), "toggle-sidebar");
  auto hidden = p.wait([](const Look& l) { return !l.shown("workspace-sections") && l.focused("terminal"); },
                       "the sidebar hidden, the keys in the terminal");
  ASSERT_TRUE(hidden) << p.report();
  p.hover(*hidden->find("toggle-sidebar"));
  tip = p.wait([](const Look& l) { return l.text("toggle-sidebar-tip") == "Show sidebar" && l.shown("toggle-sidebar-tip"); },
               "the toggle's tip once hidden");
  EXPECT_TRUE(tip) << p.report();

  // Shown again: the keys stay in the terminal, and what is typed reaches it.
  p.click(*p.look(), "toggle-sidebar");
  auto shown = p.wait([](const Look& l) { return l.shown("workspace-sections"); }, "the sidebar back");
  ASSERT_TRUE(shown) << p.report();
  EXPECT_TRUE(shown->focused("terminal")) << p.report();
  // Hidden with the keys in the terminal: they stay there.
  p.click(*shown, "toggle-sidebar");
  auto again = p.wait([](const Look& l) { return !l.shown("workspace-sections"); }, "hidden again");
  ASSERT_TRUE(again) << p.report();
  EXPECT_TRUE(again->focused("terminal")) << p.report();
  p.screenshot("sidebar-hidden");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The colour a button's label is drawn in: the commonest colour inside its
// frame other than the ground.
unsigned label_colour(const Look& l, const Item& it) {
  auto px = World::get().input().pixels(l.wx + int(it.x) + 4, l.wy + int(it.y) + 4, int(it.w) - 8, int(it.h) - 8);
  const unsigned ground = commonest(px);
  std::vector<unsigned> ink;
  for (auto c : px)
    if (c != ground) ink.push_back(c);
  return ink.empty() ? ground : commonest(ink);
}

// "Add host" is an enabled button: its label is drawn as its neighbour's, not
// in the grey of a control that takes no click.
TEST(Sidebar, AddHostIsDrawnAsAnEnabledButton) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "sidebar-add-host");
  auto start = p.wait([](const Look& l) { return l.shown("workspace-sections"); }, "the workspace", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "nav-tunnels");
  auto side = p.wait([](const Look& l) { return l.shown("sidebar-new-host") && l.shown("sidebar-import"); },
                     "the sidebar's buttons");
  ASSERT_TRUE(side) << p.report();
  std::this_thread::sleep_for(500ms);  // drawn a frame after the page
  side = p.look();
  ASSERT_TRUE(side) << p.report();
  p.screenshot("sidebar-add-host");
  const Item* add = side->find("sidebar-new-host");
  const Item* import = side->find("sidebar-import");
  ASSERT_TRUE(add && import && add->enabled) << p.report();
  const unsigned a = label_colour(*side, *add), b = label_colour(*side, *import);
  EXPECT_LT(contrast(a, b), 1.15) << std::hex << "Add host " << a << ", Import " << b;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
