// Keys go only to a field the user can see: a click on an empty part of the
// Hosts page leaves no hidden field holding the keys typed next.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class HiddenFieldJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

TEST_F(HiddenFieldJourney, TypingAfterAClickOnTheHostsPageReachesNoHiddenFilter) {
  RemoteUser far;
  Program p(World::get(), "hidden-field");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("visible-host", World::get().relay().port(), false)) << p.report();
  auto list = p.wait([](const Look& l) {
    return l.shown("host-list-page") && first_row_button(l, "connect-");
  }, "the host list with the saved host", 30s);
  ASSERT_TRUE(list) << p.report();
  // An empty part of the page: low on it, below the only row.
  const Item* page = list->find("host-list-page");
  ASSERT_TRUE(page);
  Item empty = *page;
  empty.y = page->y + page->h - 60, empty.h = 10;
  p.click(empty);
  std::this_thread::sleep_for(300ms);
  p.type("zzz");
  std::this_thread::sleep_for(500ms);
  auto after = p.look();
  ASSERT_TRUE(after);
  p.screenshot("after-typing");
  // The typed keys are in a field on screen or nowhere: no hidden one holds them.
  for (const auto& it : after->items)
    if (!it.visible) EXPECT_EQ(it.text.find("zzz"), std::string::npos) << it.name << " (hidden) took the keys";
  EXPECT_EQ(after->text("host-list-search").find("zzz"), std::string::npos);
  EXPECT_TRUE(first_row_button(*after, "connect-")) << "the list lost its host: " << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
