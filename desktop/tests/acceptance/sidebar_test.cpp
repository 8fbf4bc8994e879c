// The sidebar's sections mark the page in front, as the screen shows it: the
// marked section's icon is drawn in the accent colour; a page that covers the
// main column (the settings) leaves none marked.
#include <algorithm>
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
