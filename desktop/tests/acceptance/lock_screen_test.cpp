// The lock screen on a computer without a keyring: the vault is made with a
// password and opened with it after a restart. A wrong password is said in
// the question itself, and nothing of the bare lock screen shows around the
// question (German, whose words are the longest).
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

class LockScreen : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// No Secret Service on this bus: the vault asks for a password.
ProgramOptions without_keyring(std::shared_ptr<Home> home) {
  return {.args = {"--de"}, .env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/korvane-no-bus"}, .home = home};
}

TEST_F(LockScreen, AWrongPasswordIsSaidInTheQuestionWithNothingAroundIt) {
  const std::string password = "lange genug, um zu gelten 42";
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "lock-create", without_keyring(home));
    auto create = p.wait([](const Look& l) { return l.shown("create-vault-dialog") && l.focused("vault-password-0"); },
                         "the new vault's password question", 60s);
    ASSERT_TRUE(create) << p.report();
    EXPECT_FALSE(create->shown("unlock-after-lock"));
    EXPECT_FALSE(create->shown("lock-notice"));
    p.type(password);
    p.click(*create, "vault-password-1");
    p.type(password + "\n");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("lock-screen"); }, "the workspace", 60s))
        << p.report();
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "lock-open", without_keyring(home));
  auto ask = p.wait([](const Look& l) { return l.shown("unlock-vault-dialog") && l.focused("vault-password-0"); },
                    "the unlock question", 60s);
  ASSERT_TRUE(ask) << p.report();
  p.type("nicht das Passwort\n");
  auto wrong = p.wait([](const Look& l) { return l.shown("vault-dialog-error") && l.focused("vault-password-0"); },
                      "the wrong password said", 60s);
  ASSERT_TRUE(wrong) << p.report();
  EXPECT_EQ(wrong->text("vault-dialog-error"), "Das ist nicht das Tresorpasswort.");
  // The lock screen's own button and notice stay away while the question is open.
  EXPECT_FALSE(wrong->shown("unlock-after-lock"));
  EXPECT_FALSE(wrong->shown("lock-notice"));
  p.screenshot("wrong-password-de");
  p.type(password + "\n");
  auto open = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("lock-screen"); }, "the workspace", 60s);
  ASSERT_TRUE(open) << p.report();
  // With a terminal in front the sidebar shows its import button, its German
  // label whole on one line of the 32 px row (neither wrapped nor cut);
  // collapsed, the sidebar draws nothing over the main column.
  p.new_local_tab(*open);
  auto shell = p.wait_prompt();
  ASSERT_TRUE(shell) << p.report();
  ASSERT_TRUE(shell->shown("sidebar-import")) << p.report();
  EXPECT_EQ(shell->text("sidebar-import"), "OpenSSH oder JSON importieren…");
  const Item* import = shell->find("sidebar-import");
  const Item* label = shell->find("sidebar-import-label");
  ASSERT_TRUE(import && label) << p.report();
  EXPECT_EQ(import->h, 32);
  EXPECT_FALSE(label->cut);
  EXPECT_EQ(label->text, "OpenSSH oder JSON importieren…");
  EXPECT_GE(label->x, import->x);
  EXPECT_LE(label->x + label->w, import->x + import->w);
  EXPECT_LE(label->h, 20) << "the label takes more than one line";
  p.screenshot("sidebar-de");
  ASSERT_TRUE(shell->shown("toggle-sidebar")) << p.report();
  p.click(*shell, "toggle-sidebar");
  auto collapsed = p.wait([](const Look& l) { return !l.shown("workspace-sections"); }, "the sidebar collapsed");
  ASSERT_TRUE(collapsed) << p.report();
  EXPECT_FALSE(collapsed->shown("sidebar-import"));
  p.screenshot("sidebar-collapsed");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
