// A first connection whose new host key the user refuses: as ssh ends on a
// refused key, the attempt ends there. No "Not connected" entry stays in the
// tab strip, no error is shown for it, the host list is in front, and the next
// Connect asks again and signs in.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class RefusedKey : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

bool strip_empty(const Look& l) { return l.starting("tab-strip-").empty() && l.starting("connecting-tab-").empty(); }

TEST_F(RefusedKey, ARefusedFirstKeyLeavesNoTabAndTheNextConnectAsksAgain) {
  RemoteUser far;
  Program p(World::get(), "refused-key");
  HostSteps steps{p, far};
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") || l.shown("new-session"); }, "the workspace",
                     60s))
      << p.report();
  ASSERT_TRUE(steps.add_host("refused", World::get().relay().port())) << p.report();

  for (const char* how : {"Cancel", "Escape"}) {
    SCOPED_TRACE(how);
    auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-0"); },
                    "the host-key question", 60s);
    ASSERT_TRUE(q) << p.report();
    // While asked, the attempt stands in the strip.
    EXPECT_FALSE(q->starting("connecting-tab-").empty()) << p.report();
    if (std::string(how) == "Escape") p.key("Escape");
    else p.click(*q, "dialog-button-0");
    auto gone = p.wait([](const Look& l) { return !l.shown("prompt-dialog") && strip_empty(l) && l.shown("host-list-page"); },
                       "no tab left, the host list in front", 30s);
    ASSERT_TRUE(gone) << p.report();
    p.screenshot(std::string("refused-key-") + how);
    // It stays so (the core's late answer to the refusal changes nothing), and no failure is shown.
    std::this_thread::sleep_for(1500ms);
    auto settled = p.look();
    ASSERT_TRUE(settled);
    EXPECT_TRUE(strip_empty(*settled)) << p.report();
    EXPECT_FALSE(settled->shown("connection-error")) << p.report();
    EXPECT_EQ(settled->text("terminal-status").find("Not connected"), std::string::npos) << p.report();
    for (const auto* n : settled->starting("host-status-"))
      EXPECT_EQ(n->text.find("went wrong"), std::string::npos) << n->name << ": " << n->text;
    // Connect again: the key is asked again, not taken from the refusal.
    const Item* connect = first_row_button(*settled, "connect-");
    ASSERT_TRUE(connect) << p.report();
    p.click(*connect);
  }

  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto live = p.wait_prompt(60s);
  ASSERT_TRUE(live) << p.report();
  EXPECT_EQ(live->starting("tab-strip-").size(), 1u) << p.report();
  EXPECT_TRUE(live->starting("connecting-tab-").empty()) << p.report();
  const auto mark = "kv-refused-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(ts::wait_until([&] { return far.received().find("echo " + mark) != std::string::npos; }, 20s, 100ms));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
