// The sidebar's sections mark the page in front, as the screen shows it: the
// marked section's icon is drawn in the accent colour; a page that covers the
// main column (the settings) leaves none marked.
#include <algorithm>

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

}  // namespace
}  // namespace korvane::acceptance
