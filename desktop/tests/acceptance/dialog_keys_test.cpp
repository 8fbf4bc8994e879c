// A dialog, a menu or a field owns the keyboard while it is shown: nothing
// typed into it reaches a terminal under it, and no shell ever sees a password.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class DialogsOwnTheKeys : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

// Two saved hosts in two tabs; after a restart both reconnect and ask for the
// password over the terminals. What the user types into each question goes
// to the question only: the remote shells receive none of it.
TEST_F(DialogsOwnTheKeys, PasswordsAfterARestartReachNoShell) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  {
    Program first(World::get(), "dialog-first", {.home = home});
    HostSteps steps{first, far};
    for (auto [name, port] : {std::pair{"far-a", World::get().relay().port()}, {"far-b", World::get().sshd().port()}}) {
      ASSERT_TRUE(steps.add_host(name, port)) << first.report();
      ASSERT_TRUE(steps.trust_key()) << first.report();
      ASSERT_TRUE(steps.give_password()) << first.report();
      ASSERT_TRUE(first.wait_prompt()) << first.report();
    }
    ASSERT_EQ(first.quit(), 0) << first.report();
  }
  Program again(World::get(), "dialog-again", {.home = home});
  HostSteps steps{again, far};
  for (int asked = 0; asked < 2; ++asked) {
    // Typed as soon as the question shows, as a user does.
    auto q = again.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("credential"); },
                        "password question " + std::to_string(asked + 1), 60s);
    ASSERT_TRUE(q) << again.report();
    again.screenshot("question-" + std::to_string(asked + 1));
    const auto title = q->text("dialog-title");
    again.type(far.password() + "\n");
    // The next question may follow at once.
    const bool answered = bool(again.wait(
        [&](const Look& l) { return !l.shown("prompt-dialog") || l.text("dialog-title") != title; }, "the question answered"));
    EXPECT_EQ(far.received().find(far.password()), std::string::npos) << "a remote shell received the password";
    ASSERT_TRUE(answered) << again.report();
  }
  // Both tabs came back signed in: each terminal, shown in turn, has its prompt
  // and no trace of the password.
  auto tabs = again.wait([](const Look& l) { return l.starting("tab-strip-").size() == 2; }, "two tabs");
  ASSERT_TRUE(tabs) << again.report();
  for (const auto* tab : tabs->starting("tab-strip-")) {
    again.click(*tab);
    auto shown = again.wait_prompt();
    ASSERT_TRUE(shown) << again.report();
    EXPECT_EQ(shown->focus_item()->text.find(far.password()), std::string::npos) << shown->focus_item()->text;
  }
  EXPECT_EQ(far.received().find(far.password()), std::string::npos) << far.received();
  // And the focused one takes keys again.
  ASSERT_TRUE(again.wait_prompt()) << again.report();
  const auto mark = far.file("typed");
  again.type("echo typed > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "typed\n") << again.report();
  EXPECT_EQ(far.received().find(far.password()), std::string::npos) << far.received();
}

}  // namespace
}  // namespace korvane::acceptance
