// Locking the vault as a user does: the File menu's Lock hides every terminal
// behind the lock screen while their shells go on, and the unlock brings them
// back; nothing of the vault is reachable while it is locked.
#include <fstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class LockJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

bool locked_view(const Look& l) {
  return l.shown("lock-screen") && l.shown("unlock-after-lock") && !l.shown("terminal") && !l.shown("new-session") &&
         !l.shown("host-search");
}

// Whether the process holds its vault's LOCK file open: the open vault does,
// a vault whose storage (and keys) the core dropped does not.
bool holds_vault_lock(int pid) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.filename() == "LOCK" && target.string().find("/vault/") != std::string::npos) return true;
  }
  return false;
}

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

TEST_F(LockJourney, FileLockHidesEveryTerminalAndTheUnlockBringsThemBack) {
  Program p(World::get(), "vault-lock");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto two = p.look();
  ASSERT_TRUE(two);
  p.new_local_tab(*two);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  ASSERT_TRUE(holds_vault_lock(p.pid()));
  ASSERT_TRUE(choose_file_entry(p, "menu.file.lock")) << p.report();
  // Keys typed at once, before the lock screen has drawn or taken the focus:
  // the hidden terminal must not take them. (No Enter: on the lock screen it
  // would press its focused Unlock.)
  p.type("early-keys-42");
  auto locked = p.wait(locked_view, "the lock screen in place of every terminal", 20s);
  ASSERT_TRUE(locked) << p.report();
  for (const auto* t : locked->starting("tab-strip-")) EXPECT_FALSE(t->visible) << t->name;
  p.screenshot("locked");
  // The core side let go of the vault too.
  EXPECT_TRUE(eventually([&] { return !holds_vault_lock(p.pid()); }));
  // Typing reaches no terminal while locked. No space or Enter: either presses
  // the focused Unlock, and with the password in the keyring the rest of the
  // line would rightly go to the terminal that comes back.
  p.type("typed-while-locked-77");

  p.click(*locked, "unlock-after-lock");
  auto back = p.wait([](const Look& l) { return !l.shown("lock-screen") && l.shown("terminal"); },
                     "the terminals back after the unlock", 60s);
  ASSERT_TRUE(back) << p.report();
  EXPECT_EQ(back->starting("tab-strip-").size(), 2u) << p.report();
  for (const char* typed : {"early-keys-42", "typed-while-locked-77"})
    EXPECT_EQ(back->text("terminal").find(typed), std::string::npos) << back->text("terminal");
  EXPECT_TRUE(holds_vault_lock(p.pid()));
  // The shell behind the lock went on: it still answers, and its line holds
  // nothing typed while locked (else the command below would not run).
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto alive = p.home()->path() / "alive-after-unlock";
  p.type("echo ok > " + alive.string() + "\n");
  EXPECT_EQ(read_when_ends_with(alive, "\n"), "ok\n");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A remote tab goes on behind the lock: the server's shell still answers after
// the unlock, and what was typed while locked never reached it. While locked
// the host list shows no host of the vault.
TEST_F(LockJourney, ARemoteSessionGoesOnBehindTheLock) {
  RemoteUser far;
  Program p(World::get(), "vault-lock-remote");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-lock", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  ASSERT_TRUE(choose_file_entry(p, "menu.file.lock")) << p.report();
  auto locked = p.wait(locked_view, "the lock screen over the remote tab");
  ASSERT_TRUE(locked) << p.report();
  // No visible item names the saved host.
  for (const auto& it : locked->items) EXPECT_FALSE(it.visible && it.text.find("far-lock") != std::string::npos) << it.name;
  // No space or Enter: either presses the focused Unlock (see above).
  p.type("typed-while-locked");
  p.click(*locked, "unlock-after-lock");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("lock-screen") && l.shown("terminal"); },
                     "the remote tab back", 60s))
      << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto f = far.file("after-unlock");
  p.type("echo still-here > " + f.string() + "\n");
  EXPECT_EQ(read_when_ends_with(f, "\n"), "still-here\n");
  EXPECT_EQ(far.received().find("typed-while-locked"), std::string::npos);
}

}  // namespace
}  // namespace korvane::acceptance
