// The security page as a user goes through it: the recovery words shown once
// (a valid BIP39 phrase, by python3-mnemonic) and checked word by word; the
// lock with the screen chosen, "Lock now" and the desktop's screen saver
// locking; a vault password set, then a restart that refuses a wrong password
// with a message and opens with the right one; and logind's Lock on a private
// system bus.
#include <fstream>
#include <map>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/fake_logind.h"
#include "desktop/tests/acceptance/security_steps.h"

namespace korvane::acceptance {
namespace {

class SecurityJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

bool locked_view(const Look& l) {
  return l.shown("lock-screen") && l.shown("unlock-after-lock") && !l.shown("terminal") && !l.shown("settings-page");
}

bool send_active_changed(bool value) {
  auto r = ts::run({"dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                    "org.freedesktop.ScreenSaver.ActiveChanged", value ? "boolean:true" : "boolean:false"},
                   std::nullopt, {"DBUS_SESSION_BUS_ADDRESS=" + World::get().bus().address()});
  return r.status == 0;
}

TEST_F(SecurityJourney, RecoveryWordsScreenLockLockNowAndAPasswordAcrossARestart) {
  auto home = std::make_shared<Home>();
  const std::string password = "a vault password long enough";
  {
    Program p(World::get(), "security", {.home = home});
    auto page = open_security(p);
    ASSERT_TRUE(page) << p.report();
    EXPECT_EQ(page->text("vault-protection-mode"), "Encrypted · unlocked with the system credential store");
    EXPECT_EQ(page->text("vault-backup-status"), "Not written down yet");
    EXPECT_TRUE(page->find("auto-lock-15")) << p.report();

    // The known hosts open inside the page, and Back returns to it.
    ASSERT_TRUE(click_on_page(p, "review-known-hosts")) << p.report();
    auto known = p.wait([](const Look& l) {
      const Item* search = l.find("known-hosts-search", "known-hosts-slot");
      return search && search->visible;
    },
                        "the known hosts inside the security page");
    ASSERT_TRUE(known) << p.report();
    EXPECT_FALSE(known->shown("known-hosts-placeholder"));
    p.click(*known, "close-known-hosts");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("vault-protection-mode") && !l.shown("known-hosts-slot"); },
                       "back on the security page"))
        << p.report();

    // The recovery words: three of them asked back, and a phrase python3-mnemonic accepts.
    auto words = confirm_recovery_words(p);
    ASSERT_TRUE(words) << p.report();
    std::string phrase;
    for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
    auto checked = ts::run({"/usr/bin/python3", "-c",
                            "import sys, mnemonic; sys.exit(0 if mnemonic.Mnemonic('english').check(sys.stdin.read().strip()) else 3)"},
                           phrase);
    EXPECT_EQ(checked.status, 0) << checked.output << phrase;
    auto confirmed = p.look();
    ASSERT_TRUE(confirmed) << p.report();
    EXPECT_FALSE(confirmed->shown("security-show-words"));

    // The lock with the screen; "Lock now".
    ASSERT_TRUE(click_on_page(p, "auto-lock-screen")) << p.report();
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("wait-layer"); }, "the choice stored")) << p.report();
    ASSERT_TRUE(click_on_page(p, "lock-now")) << p.report();
    auto locked = p.wait(locked_view, "locked by Lock now");
    ASSERT_TRUE(locked) << p.report();
    p.click(*locked, "unlock-after-lock");
    auto back = p.wait([](const Look& l) { return !l.shown("lock-screen") && l.shown("security-settings"); },
                       "the page after the unlock", 60s);
    ASSERT_TRUE(back) << p.report();
    EXPECT_TRUE(back->find("auto-lock-screen")) << p.report();

    // The desktop's screen saver locks it: false does nothing, true locks.
    ASSERT_TRUE(send_active_changed(false));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(p.look()->shown("lock-screen"));
    ASSERT_TRUE(send_active_changed(true));
    auto by_screen = p.wait(locked_view, "locked with the screen");
    ASSERT_TRUE(by_screen) << p.report();
    p.click(*by_screen, "unlock-after-lock");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("security-settings") && l.shown("security.password.every_start_store"); },
                       "the page again", 60s))
        << p.report();

    // A vault password besides the keyring.
    ASSERT_TRUE(save_vault_password(p, password)) << p.report();
    auto saved = p.look();
    ASSERT_TRUE(saved) << p.report();
    EXPECT_EQ(saved->text("security-password-status"), "The vault password is saved. Korvane asks for it at the next start.");
    EXPECT_EQ(saved->text("vault-protection-mode"),
              "Encrypted · unlocked with the system credential store and a vault password");
    EXPECT_EQ(p.qml_warnings(), "");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "security-restart", {.home = home});
  auto ask = p.wait([](const Look& l) { return l.shown("unlock-vault-dialog") && l.focused("vault-password-0"); },
                    "the password asked at the start", 60s);
  ASSERT_TRUE(ask) << p.report();
  p.type("not the vault password\n");
  auto wrong = p.wait([](const Look& l) { return l.shown("vault-dialog-error"); }, "the wrong password refused", 60s);
  ASSERT_TRUE(wrong) << p.report();
  EXPECT_EQ(wrong->text("vault-dialog-error"), "That is not the vault password.");
  EXPECT_FALSE(wrong->shown("new-session"));
  p.type(password + "\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("lock-screen"); }, "the workspace", 60s))
      << p.report();
}

// The known hosts open inside the page, in their own view; the back button returns.
TEST_F(SecurityJourney, TheKnownHostsOpenInsideThePage) {
  Program p(World::get(), "security-known-hosts");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(click_on_page(p, "review-known-hosts")) << p.report();
  auto list = p.wait([](const Look& l) { return l.shown("known-hosts") && !l.shown("known-hosts-placeholder"); },
                     "the known hosts view in the page");
  ASSERT_TRUE(list) << p.report();
  EXPECT_FALSE(list->shown("vault-protection-mode"));
  ASSERT_TRUE(list->find("close-known-hosts")) << p.report();
  p.click(*list, "close-known-hosts");
  auto back = p.wait([](const Look& l) { return l.shown("security-settings") && !l.shown("known-hosts"); },
                     "the page again");
  ASSERT_TRUE(back) << p.report();
  EXPECT_TRUE(back->shown("settings-page"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// Two different passwords typed into the form: the fields empty themselves and
// the reason stands in the window without the user hunting for it; the vault
// keeps opening as before. The same password twice then saves.
TEST_F(SecurityJourney, MismatchedPasswordsSayWhyWhereTheUserLooks) {
  Program p(World::get(), "security-mismatch");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(click_on_page(p, "security.password.every_start_store")) << p.report();
  auto form = p.wait([](const Look& l) { return l.shown("security-password-new-input"); }, "the new password fields");
  ASSERT_TRUE(form) << p.report();
  p.click(*form->find("security-password-new-input"));
  p.type("first vault password");
  p.click(*form->find("security-password-repeat-input"));
  p.type("other vault password");
  ASSERT_TRUE(click_on_page(p, "save-vault-password")) << p.report();
  auto refused = p.wait([](const Look& l) {
    const Item* notice = l.find("security-notice");
    const Item* page = l.find("security-settings");
    if (!notice || !notice->visible || !page) return false;
    double foot = page->y + page->h;
    if (const Item* over = l.find("vault-notices"); over && over->visible) foot = std::min(foot, over->y);
    return notice->y >= page->y && notice->y + notice->h <= foot;
  }, "the reason in the window", 20s);
  ASSERT_TRUE(refused) << "the refusal is not in view: " << p.look()->text("security-notice") << "\n" << p.report();
  p.screenshot("mismatch");
  EXPECT_EQ(refused->text("security-notice"), "The passwords do not match.");
  // The focus back in the first field, to type the password again.
  EXPECT_TRUE(refused->focused("security-password-new-input")) << p.report();
  EXPECT_EQ(refused->text("vault-protection-mode"), "Encrypted · unlocked with the system credential store");

  ASSERT_TRUE(save_vault_password(p, "same vault password")) << p.report();
  auto saved = p.look();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->text("security-password-status"), "The vault password is saved. Korvane asks for it at the next start.");
  EXPECT_EQ(p.qml_warnings(), "");
}

// logind's Lock on a private system bus locks the workspace once the screen lock is chosen.
TEST_F(SecurityJourney, LogindLockOnAPrivateSystemBusLocks) {
  KORVANE_REQUIRE_PEER(FakeLogind::available(), "python3-dbus and python3-gi");
  FakeLogind logind;
  ASSERT_TRUE(logind.ready()) << "the logind stand-in did not start: " << logind.log();

  Program p(World::get(), "security-logind", {.env = logind.env()});
  auto page = open_security(p);
  ASSERT_TRUE(page) << p.report();
  ASSERT_TRUE(click_on_page(p, "auto-lock-screen")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("wait-layer"); }, "the choice stored")) << p.report();
  // A Lock sent before the program follows the session is one it never hears
  // (logind's own LockedHint would tell it; the stand-in's stays false).
  ASSERT_TRUE(logind.hint_read(30s)) << "the program never read the session's LockedHint";
  logind.lock();
  auto locked = p.wait(locked_view, "locked by logind's Lock");
  ASSERT_TRUE(locked) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
