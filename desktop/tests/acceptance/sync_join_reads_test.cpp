// A join over WebDAV reads each of the target's logs and snapshots once:
// Apache's own access log of the join, from the second home's "Join vault"
// to its first sync after, holds one GET per object.
#include <map>
#include <sstream>
#include <string>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

// The GETs of the logs and snapshots in an access log ("%r"), by path.
std::map<std::string, int> object_gets(const std::string& log) {
  std::map<std::string, int> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("GET ")) continue;
    const auto path = line.substr(4, line.find(' ', 4) - 4);
    if (path.find("/log/") != std::string::npos || path.find("/snapshots/") != std::string::npos) ++out[path];
  }
  return out;
}

class SyncJoinReads : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  }
};

TEST_F(SyncJoinReads, AJoinOverWebDavReadsEachLogOnce) {
  ts::TempDir logs("korvane-dav-log");
  const fs::path access = logs.path() / "access.log";
  ts::WebDavOptions o;
  o.https = true;
  o.extra_config = {"CustomLog " + access.string() + " \"%r\""};
  ts::WebDavServer server(o);
  std::string phrase;
  {
    Program a(World::get(), "reads-a");
    auto words = confirmed_phrase(a);
    ASSERT_TRUE(words) << a.report();
    phrase = *words;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up."; }, "set up", 60s)) << a.report();
    // One more run: a log of its own beside the first.
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                       "synced", 60s))
        << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  Program b(World::get(), "reads-b");
  ASSERT_TRUE(open_settings_sync(b)) << b.report();
  ASSERT_TRUE(connect_webdav(b, server)) << b.report();
  ASSERT_TRUE(type_join_words(b, phrase)) << b.report();
  const std::size_t from = ts::read_file(access).size();
  ASSERT_TRUE(click_on_page(b, "sync-join-submit", "sync-settings")) << b.report();
  auto joined = b.wait([](const Look& l) {
    return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1") && !l.shown("wait-layer");
  }, "joined", 90s);
  ASSERT_TRUE(joined) << b.report();
  const auto gets = object_gets(ts::read_file(access).substr(from));
  ASSERT_FALSE(gets.empty()) << ts::read_file(access).substr(from);
  for (const auto& [path, n] : gets) EXPECT_EQ(n, 1) << path << " read " << n << " times";
  EXPECT_EQ(b.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
