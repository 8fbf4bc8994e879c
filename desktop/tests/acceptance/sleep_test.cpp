// The machine goes to sleep and wakes up (logind's PrepareForSleep on a private
// system bus). A server that signs in by keyboard-interactive only keeps no
// password for reconnects: a connection lost while asleep is not dialled with
// questions nobody can answer; the tab waits for the user and the desktop shows
// "SSH connection interrupted". The wake-up dials again and asks.
#include <thread>

#include "desktop/tests/acceptance/fake_logind.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class SleepAndWake : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(FakeLogind::available(), "python3-dbus and python3-gi");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

// The question of a sign-in with its field focused: the password typed, then Enter.
bool answer_password(Program& p, const RemoteUser& far, const std::string& what) {
  auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); }, what);
  if (!q) return false;
  p.type(far.password() + "\n");
  return true;
}

TEST_F(SleepAndWake, ALossWhileAsleepWaitsForTheUserAndTheWakeUpAsksAgain) {
  ts::SshdOptions so;
  so.host_key_types = {"ed25519"};
  so.extra_config = {"PasswordAuthentication no", "KbdInteractiveAuthentication yes"};
  ts::Sshd sshd(so);
  ts::TcpRelay relay(sshd.port());
  FakeLogind logind({.notifications = true});
  ASSERT_TRUE(logind.ready()) << "the logind stand-in did not start: " << logind.log();

  RemoteUser far;
  Program p(World::get(), "sleep", {.env = logind.env()});
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-sleep", relay.port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(answer_password(p, far, "the server's password question")) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const int dials = relay.accepted();

  logind.sleep(true);
  // Nothing on the screen tells that the report arrived; the cut must come after it.
  std::this_thread::sleep_for(1s);
  relay.cut();
  auto waiting = p.wait(
      [](const Look& l) {
        return l.text("recovery-details").starts_with("Reconnecting stopped.") && !l.shown("prompt-dialog");
      },
      "the tab waiting for the user", 30s);
  ASSERT_TRUE(waiting) << p.report();
  p.screenshot("waiting-for-the-user");
  const auto notice = std::string("SSH connection interrupted\tOpen the session to confirm sign-in.\n");
  for (int i = 0; i < 50 && logind.notices().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(logind.notices(), notice);
  // One dial while asleep, and no more while the tab waits.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(relay.accepted(), dials + 1);
  auto still = p.look();
  ASSERT_TRUE(still) << p.report();
  EXPECT_FALSE(still->shown("prompt-dialog"));

  logind.sleep(false);
  ASSERT_TRUE(answer_password(p, far, "the password asked again after the wake-up")) << p.report();
  auto back = p.wait(
      [](const Look& l) { return !l.shown("recovery-banner") && l.text("terminal-connection-status") == "Connected"; },
      "the session back", 60s);
  ASSERT_TRUE(back) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("echo aw''ake\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nawake\n") != std::string::npos; },
                     "the new shell answering"))
      << p.report();
  // The notice came once.
  EXPECT_EQ(logind.notices(), notice);
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
