// The quit question names what quitting ends: running local shells and
// connected sessions, not a tab left "Not connected".
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class QuitQuestionJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
  void TearDown() override {
    if (World::available()) World::get().relay().stall(false);
  }
};

TEST_F(QuitQuestionJourney, ItCountsTheLocalShellAndNotTheTabThatGaveUp) {
  RemoteUser far;
  Program p(World::get(), "quit-question");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-gave-up", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // The connection drops and no new one gets through; the user gives up on it.
  World::get().relay().stall(true);
  World::get().relay().cut();
  auto banner = p.wait([](const Look& l) { return l.shown("stop-recovery"); }, "the recovery banner", 60s);
  ASSERT_TRUE(banner) << p.report();
  p.click(*banner, "stop-recovery");
  auto gave_up = p.wait([](const Look& l) {
    return !l.shown("stop-recovery") && l.text("terminal-status").find("Not connected") != std::string::npos;
  }, "the tab not connected", 30s);
  if (!gave_up) gave_up = p.wait([](const Look& l) { return !l.shown("stop-recovery"); }, "the banner gone", 5s);
  ASSERT_TRUE(gave_up) << p.report();
  World::get().relay().stall(false);

  p.new_local_tab(*gave_up);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.key("ctrl+shift+q");
  auto asked = p.wait([](const Look& l) { return l.shown("workspace-dialog") && !l.text("dialog-title").empty(); },
                      "the quit question");
  ASSERT_TRUE(asked) << p.report();
  p.screenshot("quit-question");
  EXPECT_EQ(asked->text("dialog-title"), "Close 1 live session?");
  std::string body;
  for (const auto* it : asked->starting("prompt-detail-"))
    if (it->visible) body += it->text;
  EXPECT_EQ(body.find("far-gave-up"), std::string::npos) << body;
  EXPECT_NE(body.find("The session on"), std::string::npos) << body;
}

// A workspace that cannot be written at quit (its file's place taken by a
// folder): the program still ends with 0, and says so on its standard error
// in the interface language instead of dropping the save's failure.
TEST_F(QuitQuestionJourney, AWorkspaceThatCannotBeSavedAtQuitIsTold) {
  for (const bool german : {false, true}) {
    SCOPED_TRACE(german ? "German" : "English");
    Program p(World::get(), german ? "quit-unsaved-de" : "quit-unsaved", {.args = german ? std::vector<std::string>{"--de"}
                                                                                        : std::vector<std::string>{}});
    auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    ASSERT_TRUE(ready) << p.report();
    p.new_local_tab(*ready);
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
    // The layout saved once, so the file's place is known.
    fs::path saved;
    ASSERT_TRUE(ts::wait_until([&] {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(p.home()->path() / ".local/share/korvane", ec), end; !ec && it != end;
           it.increment(ec))
        if (it->path().filename() == "workspace.json") saved = it->path();
      return !saved.empty();
    }, 20s, 100ms)) << p.report();
    fs::remove(saved);
    fs::create_directories(saved / "in-the-way");
    p.new_local_tab(*p.look());
    ASSERT_TRUE(p.wait([](const Look& l) { return strip_keys(l).size() == 2; }, "a second tab")) << p.report();
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
    EXPECT_EQ(p.quit(), 0) << p.report();
    const std::string told = german ? "Die Terminal-Tabs konnten vor dem Beenden nicht gespeichert werden."
                                    : "Could not save the terminal tabs before quitting.";
    EXPECT_NE(p.log().find(told + "\n"), std::string::npos) << p.log();
  }
}

}  // namespace
}  // namespace korvane::acceptance
