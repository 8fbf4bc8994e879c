// A notice belongs to the page and the moment it came from: a test
// connection's outcome stands under the editor it returns to and goes with
// it; a sign-in the user cancelled tells no error.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class PageNoticeJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

bool says(const Look& l, const std::string& what) {
  for (const auto& it : l.items)
    if (it.visible && it.text.find(what) != std::string::npos) return true;
  return false;
}

TEST_F(PageNoticeJourney, ATestConnectionsOutcomeStaysWithItsEditorAndACancelTellsNoError) {
  RemoteUser far;
  Program p(World::get(), "page-notice");
  HostSteps steps{p, far};
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s)) << p.report();
  auto start = p.look();
  ASSERT_TRUE(start);
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"host-name", "tested"}, {"host-address", "127.0.0.1"}, {"host-user", far.name()},
           {"host-port", std::to_string(World::get().relay().port())}}) {
    p.click(*editor, field);
    p.type(text);
  }
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-password"); }, "the sign-in chooser");
  ASSERT_TRUE(chooser) << p.report();
  p.click(*chooser, "use-password");
  auto ready = p.wait([](const Look& l) { return !l.shown("use-password") && l.shown("test-connection"); },
                      "password sign-in chosen");
  ASSERT_TRUE(ready) << p.report();

  // The first test: the key trusted, the password question cancelled.
  p.click(*ready, "test-connection");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                     "the password question"))
      << p.report();
  p.key("Escape");
  auto back = p.wait([](const Look& l) { return l.shown("host-address") && !l.shown("prompt-dialog"); },
                     "the editor after the cancel");
  ASSERT_TRUE(back) << p.report();
  std::this_thread::sleep_for(1500ms);
  back = p.look();
  ASSERT_TRUE(back);
  EXPECT_FALSE(says(*back, "Something went wrong")) << p.report();

  // The second test signs in: its outcome stands under the editor.
  p.click(*back, "test-connection");
  ASSERT_TRUE(steps.give_password()) << p.report();
  const std::string success = "SSH sign-in succeeded. The test connection is closed.";
  auto told = p.wait([&](const Look& l) { return l.shown("host-address") && says(l, success); }, "the outcome");
  ASSERT_TRUE(told) << p.report();

  // Saved and left for a terminal tab: the outcome stays behind.
  p.click(*told, "save");
  auto saved = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("host-address"); }, "saved");
  ASSERT_TRUE(saved) << p.report();
  p.new_local_tab(*saved);
  auto tab = p.wait_prompt(60s);
  ASSERT_TRUE(tab) << p.report();
  std::this_thread::sleep_for(500ms);
  tab = p.look();
  ASSERT_TRUE(tab);
  EXPECT_FALSE(says(*tab, success)) << p.report();
  EXPECT_FALSE(tab->shown("workspace-notice")) << tab->text("workspace-notice");
  p.screenshot("tab-after-test");
}

}  // namespace
}  // namespace korvane::acceptance
