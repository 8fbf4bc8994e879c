// The host list as hosts are saved into it.
#include <chrono>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class HostList : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// A host saved in the editor is announced above the list ("web-1 is saved."),
// and the notice goes by itself after four seconds when nothing hides the host.
TEST_F(HostList, ASavedHostIsAnnouncedForFourSeconds) {
  RemoteUser far;
  Program p(World::get(), "hostlist");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("web-1", World::get().sshd().port(), false)) << p.report();
  auto told = p.wait([](const Look& l) { return l.shown("saved-hosts-notice") && l.shown("host-list-page"); },
                     "the saved-hosts notice");
  ASSERT_TRUE(told) << p.report();
  const auto at = std::chrono::steady_clock::now();
  EXPECT_EQ(told->text("saved-hosts-title"), "web-1 is saved.");
  EXPECT_FALSE(told->shown("saved-hosts-show"));  // nothing hidden, nothing to show
  p.screenshot("saved-notice");
  auto gone = p.wait([](const Look& l) { return !l.shown("saved-hosts-notice"); }, "the notice gone", 10s);
  ASSERT_TRUE(gone) << p.report();
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
  EXPECT_GT(after, 2.5);  // not at once
  EXPECT_TRUE(gone->shown("host-list-page"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
