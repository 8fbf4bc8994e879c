// While the window is locked no agent that asks for the user reaches the
// desktop's notifications (its buttons would answer past the lock); after
// the unlock the next request is told again. The agent is a program in the
// host's plain shell that reports itself.
#include <gtest/gtest.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "platform-desktop/tests/fake_notifications.h"

namespace korvane::acceptance {
namespace {

// The shell's report of an agent that asks `question` (its text in base64).
std::string report_line(const std::string& b64) {
  return "printf '\\033]7501;state=blocked:kind=question:app=claude:msg=" + b64 + "\\033\\\\'\n";
}

TEST(LockedNotices, NoAgentIsToldWhileTheWindowIsLockedAndTheNextOneIsAfter) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far("kvlocknotice");
  notifier::testing::FakeService service(World::get().bus().address());
  // Told while locked: the shell goes on behind the lock screen.
  const auto told = far.file("told-while-locked");
  const auto later = far.file("later.sh");
  ts::write_file_atomic(later,
                        "sleep 8\n" + report_line("V2hpbGUgbG9ja2VkPw==") +  // "While locked?"
                            "touch " + told.string() + "\n",
                        0644, int(far.user().uid), int(far.user().gid));
  const auto after = far.file("after.sh");
  ts::write_file_atomic(after,
                        "printf '\\033]7501;state=working:app=claude\\033\\\\'\n" +
                            report_line("QWZ0ZXIgdW5sb2NrPw=="),  // "After unlock?"
                        0644, int(far.user().uid), int(far.user().gid));

  Program p(World::get(), "locked-notices");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-locked", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  p.type("sh " + later.string() + " &\n");
  ASSERT_TRUE(choose_file_entry(p, "menu.file.lock")) << p.report();
  auto locked = p.wait([](const Look& l) { return l.shown("lock-screen") && l.shown("unlock-after-lock"); },
                       "the lock screen", 20s);
  ASSERT_TRUE(locked) << p.report();
  ASSERT_FALSE(fs::exists(told)) << "the report came before the lock";
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(told); }, 60s, 100ms)) << "the report was not made";

  p.click(*locked, "unlock-after-lock");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("lock-screen") && l.shown("terminal"); }, "the unlock", 60s))
      << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  p.type("sh " + after.string() + "\n");
  // The shell's reports come in order: had the first been told, it would be first.
  ASSERT_TRUE(ts::wait_until([&] { return !service.calls().empty(); }, 60s, 100ms)) << p.report();
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u) << calls[0].body;
  EXPECT_EQ(calls[0].summary.rfind("far-locked", 0), 0u) << calls[0].summary;  // the place
  EXPECT_EQ(calls[0].body, "claude is waiting for you: After unlock?");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
