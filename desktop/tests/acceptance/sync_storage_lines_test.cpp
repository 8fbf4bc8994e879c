// What the sync page says of a storage that answers in ways sync cannot use,
// against the real Apache over HTTPS: a share whose address redirects to
// another server is refused with where it sends and that it is not followed;
// a listing too large to read is said as such, and neither the page nor the
// sidebar calls the storage full.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

class SyncStorageLines : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  }
};

const std::string kFull = "The sync storage is full. Free up space there.";

TEST_F(SyncStorageLines, AShareThatRedirectsToAnotherServerIsRefusedWithWhereItSends) {
  ts::WebDavOptions o;
  o.https = true;
  o.extra_config = {"LoadModule alias_module modules/mod_alias.so",
                    "Redirect 302 /moved https://elsewhere.example:8443/dav"};
  ts::WebDavServer server(o);
  Program p(World::get(), "lines-redirect");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  ASSERT_TRUE(open_form(p, "sync.own_storage.webdav")) << p.report();
  ASSERT_TRUE(send_webdav(p, server.url() + "moved/", server.user(), server.password())) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-trust"); }, "the certificate question", 60s)) << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-trust", "sync-settings")) << p.report();
  auto refused = p.wait([](const Look& l) { return !l.text("sync-error").empty() && !l.shown("wait-layer"); },
                        "the redirect refused", 60s);
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("sync-error"),
            "The server redirected to https://elsewhere.example:8443. Korvane does not follow redirects: set that "
            "address as the target if you trust it.");
  EXPECT_FALSE(refused->shown("sync-target")) << "no target set";
  EXPECT_TRUE(refused->shown("sync-target-form")) << "the form stays for another address";
  EXPECT_TRUE(files_in(server.root_dir()).empty()) << "nothing written";
  p.screenshot("sync-redirect-refused");
  EXPECT_EQ(p.quit(), 0);
}

TEST_F(SyncStorageLines, AListingTooLargeToReadIsSaidAsSuchAndIsNoFullStorage) {
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  Program p(World::get(), "lines-large");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  ASSERT_TRUE(connect_webdav(p, server)) << p.report();
  ASSERT_TRUE(p.wait([&](const Look& l) {
    return l.text("sync-message") == "Sync is set up." && holds(files_in(server.root_dir()), "meta.json");
  }, "the share set up", 60s)) << p.report() << server.log();
  // The share's folder of logs fills with files whose listing runs past
  // what a listing may be (each entry some 450 bytes, 16 MiB the most).
  const fs::path logs = server.root_dir() / "korvane-vault" / "v1" / "log";
  fs::create_directories(logs);
  const std::string stem(200, 'n');
  for (int i = 0; i < 42000; ++i) {
    const auto f = logs / (stem + std::to_string(i));
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << f;
    ::close(fd);
  }
  ASSERT_TRUE(click_on_page(p, "sync-now", "sync-settings")) << p.report();
  auto said = p.wait([](const Look& l) { return !l.text("sync-error").empty() && !l.shown("wait-layer"); },
                     "the run's failure", 120s);
  ASSERT_TRUE(said) << p.report();
  EXPECT_EQ(said->text("sync-error"), "The storage sent an answer too large to read. Check the server address.");
  EXPECT_NE(said->text("sync-target-state"), kFull);
  // The state line says the run failed, not that it synced, and when the good one was.
  EXPECT_TRUE(said->text("sync-target-state")
                  .starts_with("Last sync failed: The storage sent an answer too large to read. Check the server "
                               "address. Last good sync "))
      << said->text("sync-target-state");
  EXPECT_FALSE(said->shown("sidebar-sync-attention") && said->text("sidebar-sync-attention") == kFull)
      << "the sidebar calls the storage full";
  p.screenshot("sync-listing-too-large");
  EXPECT_EQ(p.quit(), 0);
}

// A share whose server fails every request with 500 (a broken access file
// in the vault's folder): said as the status it answered with, in the error
// line and in the state line with the last good sync, never as a server that
// cannot be reached.
TEST_F(SyncStorageLines, AServerErrorIsToldAsTheStatusItAnswered) {
  ts::WebDavOptions o;
  o.https = true;
  o.extra_config = {"<Directory />", "  AllowOverride All", "</Directory>"};
  ts::WebDavServer server(o);
  Program p(World::get(), "lines-status");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  ASSERT_TRUE(connect_webdav(p, server)) << p.report();
  ASSERT_TRUE(p.wait([&](const Look& l) {
    return l.text("sync-message") == "Sync is set up." && holds(files_in(server.root_dir()), "meta.json");
  }, "the share set up", 60s)) << p.report() << server.log();
  ts::write_file(server.root_dir() / "korvane-vault" / "v1" / ".htaccess", "NoSuchDirective on\n");
  ASSERT_TRUE(click_on_page(p, "sync-now", "sync-settings")) << p.report();
  auto said = p.wait([](const Look& l) {
    return !l.text("sync-error").empty() && !l.shown("wait-layer") && l.text("sync-target-state").starts_with("Last sync failed");
  }, "the run's failure", 120s);
  ASSERT_TRUE(said) << p.report() << server.log();
  EXPECT_EQ(said->text("sync-error"), "The storage answered with an unexpected status (HTTP 500).");
  EXPECT_TRUE(said->text("sync-target-state")
                  .starts_with("Last sync failed: The storage answered with an unexpected status (HTTP 500). Last good sync "))
      << said->text("sync-target-state");
  p.screenshot("sync-server-error");
  EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
