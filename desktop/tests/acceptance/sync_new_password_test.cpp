// The vault password changed on another device: the second device, whose
// copy opens with a password of its own, is asked for the new one on the
// sync page; once it takes it there, a sync runs by itself at once (the
// page's state line says so without a click on "Sync now", long before the
// share's next poll a minute on), and its next start opens with the new
// password. Over WebDAV on Apache (HTTPS, the certificate trusted).
#include <string>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

const std::string kFirst = "first vault pass 1", kSecond = "second vault pass 2", kOwn = "bee's own pass 3";

// The unlock question at start, answered.
bool unlock_with(Program& p, const std::string& password) {
  auto ask = p.wait([](const Look& l) { return l.shown("unlock-vault-dialog") && l.focused("vault-password-0"); },
                    "the unlock question", 60s);
  if (!ask) return false;
  p.type(password + "\n");
  return p.wait([](const Look& l) { return l.shown("sidebar-settings") && !l.shown("lock-screen"); }, "the workspace", 60s)
      .has_value();
}

bool synced(Program& p) {
  if (!click_on_page(p, "sync-now", "sync-settings")) return false;
  return p.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                "synced", 60s)
      .has_value();
}

class SyncNewPassword : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  }
};

TEST_F(SyncNewPassword, TheNewVaultPasswordTakenOnTheSecondDeviceStartsASync) {
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  std::string phrase;
  {
    Program a(World::get(), "pw-a", {.home = home_a});
    auto words = confirmed_phrase(a);
    ASSERT_TRUE(words) << a.report();
    phrase = *words;
    ASSERT_TRUE(save_vault_password(a, kFirst)) << a.report();
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up."; }, "set up", 60s)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  // The second device protects its vault with a password of its own, and its joined copy opens with it.
  {
    Program b(World::get(), "pw-b", {.home = home_b});
    ASSERT_TRUE(open_security(b)) << b.report();
    ASSERT_TRUE(save_vault_password(b, kOwn)) << b.report();
    ASSERT_TRUE(open_sync(b)) << b.report();
    ASSERT_TRUE(connect_webdav(b, server)) << b.report();
    auto panel = b.wait([](const Look& l) {
      return l.shown("sync-join-secret-input") && l.shown("sync-join-local-password-input") && !l.shown("wait-layer");
    }, "the join panel with this device's own password", 60s);
    ASSERT_TRUE(panel) << b.report();
    ASSERT_TRUE(focus_on_page(b, "sync-join-secret-input", "sync-settings")) << b.report();
    b.type(phrase);
    ASSERT_TRUE(focus_on_page(b, "sync-join-local-password-input", "sync-settings")) << b.report();
    b.type(kOwn);
    ASSERT_TRUE(click_on_page(b, "sync-join-submit", "sync-settings")) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.text("sync-message") == "This device has joined your vault."; }, "joined", 90s))
        << b.report();
    EXPECT_EQ(b.quit(), 0);
  }
  // The first device changes the vault password and syncs.
  {
    Program a(World::get(), "pw-a2", {.home = home_a});
    ASSERT_TRUE(unlock_with(a, kFirst)) << a.report();
    ASSERT_TRUE(open_security(a)) << a.report();
    ASSERT_TRUE(focus_on_page(a, "security-password-current-input")) << a.report();
    a.type(kFirst);
    ASSERT_TRUE(focus_on_page(a, "security-password-new-input")) << a.report();
    a.type(kSecond);
    ASSERT_TRUE(focus_on_page(a, "security-password-repeat-input")) << a.report();
    a.type(kSecond);
    ASSERT_TRUE(click_on_page(a, "save-vault-password")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("security-password-status") && !l.shown("wait-layer"); },
                       "the password changed", 60s))
        << a.report();
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(synced(a)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  // The second device is asked for it, takes it, and syncs at once.
  {
    Program b(World::get(), "pw-b2", {.home = home_b});
    ASSERT_TRUE(unlock_with(b, kOwn)) << b.report();
    auto page = open_settings_sync(b);
    ASSERT_TRUE(page) << b.report();
    if (!page->shown("sync-new-password") && page->shown("sync-now"))
      ASSERT_TRUE(click_on_page(b, "sync-now", "sync-settings")) << b.report();
    auto asked = b.wait([](const Look& l) { return l.shown("sync-new-password-current-input") && !l.shown("wait-layer"); },
                        "the new password asked for", 60s);
    ASSERT_TRUE(asked) << b.report();
    ASSERT_TRUE(focus_on_page(b, "sync-new-password-current-input", "sync-settings")) << b.report();
    b.type(kOwn);
    ASSERT_TRUE(focus_on_page(b, "sync-new-password-next-input", "sync-settings")) << b.report();
    b.type(kSecond);
    ASSERT_TRUE(click_on_page(b, "sync-new-password-apply", "sync-settings")) << b.report();
    // No click after: the run that waited for the password is under way.
    auto ran = b.wait([](const Look& l) {
      return l.text("sync-message") == "The sync password is changed." && !l.shown("sync-new-password") &&
             l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer");
    }, "a sync after the new password", 20s);
    ASSERT_TRUE(ran) << b.report();
    EXPECT_TRUE(ran->text("sync-error").empty()) << ran->text("sync-error");
    EXPECT_EQ(b.quit(), 0);
  }
  Program b(World::get(), "pw-b3", {.home = home_b});
  ASSERT_TRUE(unlock_with(b, kSecond)) << "the copy opens with the new password\n" << b.report();
  EXPECT_EQ(b.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
