// Three homes on one folder, each program run on a computer of its own name
// (a UTS namespace with its own host name): a device is named after its
// computer, so the device list tells the three apart. The first one started
// where the computer had no name of its own ("localhost") and was named by its
// platform; once the computer has a name, its row takes it at the next start,
// before the others ever see the old one.
#include <set>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

// The program on a computer named `host`.
ProgramOptions on_computer(const std::string& host, std::shared_ptr<Home> home) {
  ProgramOptions o;
  o.home = std::move(home);
  o.exe = "/usr/bin/unshare";
  o.args = {"--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"", host, KORVANE_DESKTOP_EXE};
  return o;
}

// The names of the other devices' rows (this computer's row says so instead).
std::multiset<std::string> other_names(const Look& l) {
  std::multiset<std::string> out;
  for (int i = 0; l.shown("sync-device-" + std::to_string(i)); ++i)
    if (!l.shown("sync-device-this-" + std::to_string(i))) out.insert(l.text("sync-device-name-" + std::to_string(i)));
  return out;
}

// The second line of this computer's row, and of the other rows by name.
std::string own_meta(const Look& l) {
  for (int i = 0; l.shown("sync-device-" + std::to_string(i)); ++i)
    if (l.shown("sync-device-this-" + std::to_string(i))) return l.text("sync-device-meta-" + std::to_string(i));
  return "(no row of this computer)";
}
std::multiset<std::string> other_metas(const Look& l) {
  std::multiset<std::string> out;
  for (int i = 0; l.shown("sync-device-" + std::to_string(i)); ++i)
    if (!l.shown("sync-device-this-" + std::to_string(i))) out.insert(l.text("sync-device-meta-" + std::to_string(i)));
  return out;
}

class SyncDeviceNames : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(fs::exists("/usr/bin/unshare") && ts::run({"/usr/bin/unshare", "--uts", "true"}).status == 0,
                         "unshare --uts");
  }
};

TEST_F(SyncDeviceNames, EachDeviceIsNamedAfterItsComputerAndARowWithoutOneTakesItLater) {
  ts::TempDir share("korvane-sync-share");
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>(), home_c = std::make_shared<Home>();
  std::string phrase;
  // The first computer has no name yet: its vault is made, and synced, by a device called "Linux".
  {
    Program a(World::get(), "names-a", on_computer("localhost", home_a));
    auto words = confirmed_phrase(a);
    ASSERT_TRUE(words) << a.report();
    phrase = *words;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(send_folder(a, share.path())) << a.report();
    auto set_up = a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up." && l.shown("sync-device-0"); },
                         "set up", 60s);
    ASSERT_TRUE(set_up) << a.report();
    // Named like its platform: the label once, then when it was added.
    EXPECT_EQ(own_meta(*set_up), "Linux \u00B7 Added on " + utc_today());
    EXPECT_EQ(a.quit(), 0);
  }
  // Now named: the next start puts the name in its row, the sync carries it.
  {
    Program a(World::get(), "names-a2", on_computer("desk-a", home_a));
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                       "synced with its name", 60s))
        << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  for (const auto& [home, host] : {std::pair{home_b, std::string("desk-b")}, std::pair{home_c, std::string("desk-c")}}) {
    Program p(World::get(), "names-" + host, on_computer(host, home));
    ASSERT_TRUE(open_settings_sync(p)) << p.report();
    ASSERT_TRUE(send_folder(p, share.path())) << p.report();
    ASSERT_TRUE(join_by_words(p, phrase)) << p.report();
    ASSERT_TRUE(p.wait([](const Look& l) {
      return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1") && !l.shown("wait-layer");
    }, "joined", 90s)) << p.report();
    EXPECT_EQ(p.quit(), 0);
  }
  // The third device lists the other two by their computers' names.
  {
    Program c(World::get(), "names-c2", on_computer("desk-c", home_c));
    ASSERT_TRUE(open_settings_sync(c)) << c.report();
    auto listed = c.wait([](const Look& l) { return l.shown("sync-device-2") && !l.shown("wait-layer"); }, "three devices", 60s);
    ASSERT_TRUE(listed) << c.report();
    EXPECT_EQ(other_names(*listed), (std::multiset<std::string>{"desk-a", "desk-b"}));
    // The second lines: this computer's own name before its platform; the
    // others by platform and date (their keys live in no TPM here).
    const std::string added = "Linux \u00B7 Added on " + utc_today();
    EXPECT_EQ(own_meta(*listed), "desk-c \u00B7 " + added);
    EXPECT_EQ(other_metas(*listed), (std::multiset<std::string>{added, added}));
    c.screenshot("sync-device-names");
    EXPECT_EQ(c.quit(), 0);
  }
  // And the first lists the two that joined by theirs, after a sync.
  {
    Program a(World::get(), "names-a3", on_computer("desk-a", home_a));
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    auto listed = a.wait([](const Look& l) {
      return l.shown("sync-device-2") && l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer");
    }, "three devices", 60s);
    ASSERT_TRUE(listed) << a.report();
    EXPECT_EQ(other_names(*listed), (std::multiset<std::string>{"desk-b", "desk-c"}));
    EXPECT_EQ(a.quit(), 0);
  }
}

}  // namespace
}  // namespace korvane::acceptance
