// A click on one of the program's own desktop notifications (a local tab's
// program asked for it) brings the tab it is about to the front. The
// notification server is a stand-in on the world's session bus (none runs
// here), which emits the click as a server does.
#include "desktop/tests/acceptance/desk.h"
#include "platform-desktop/tests/fake_notifications.h"

namespace korvane::acceptance {
namespace {

TEST(NotificationClick, ATerminalsNoticeClickedShowsItsTab) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  notifier::testing::FakeService service(World::get().bus().address());
  Program p(World::get(), "notification-click");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  auto first = p.wait_prompt();
  ASSERT_TRUE(first) << p.report();
  const auto asking = active_key(*first);
  p.new_local_tab(*first);
  auto second = p.wait([&](const Look& l) { return strip_keys(l).size() == 2 && active_key(l) != asking; }, "a second tab");
  ASSERT_TRUE(second) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto other = active_key(*second);

  // The first tab's program asks for a notice while the second tab is shown.
  p.click(*p.look(), "tab-strip-" + asking);
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == asking; }, "the first tab")) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("sleep 2; printf '\\033]9;build done\\033\\\\'\n");
  p.click(*p.look(), "tab-strip-" + other);
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == other; }, "the second tab")) << p.report();
  std::uint32_t id = 0;
  ASSERT_TRUE(ts::wait_until([&] {
    for (const auto& c : service.calls())
      if (c.body == "build done") id = c.id;
    return id != 0;
  }, 30s, 100ms)) << p.report();

  service.invoke(id, "default");
  EXPECT_TRUE(p.wait([&](const Look& l) { return active_key(l) == asking; }, "the notice's tab in front", 20s))
      << p.report();
  p.screenshot("notification-clicked");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
