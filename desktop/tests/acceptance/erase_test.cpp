// Erasing the local data through the window: the general page's button, the
// two questions, the overlay's report and its quit; the far side is the home
// folder and gnome-keyring on the private bus, read after the program ended.
#include <fstream>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

// Whether the keyring holds an entry of that name (its secret may be binary: searched, not looked up).
bool in_keyring(const std::string& name) {
  auto r = ts::run({"secret-tool", "search", "--all", "application", "korvane", "key", name}, std::nullopt,
                          World::get().bus().env());
  return r.output.find("label = " + name) != std::string::npos;
}

void store(const std::string& name, const std::string& secret) {
  auto r = ts::run({"secret-tool", "store", "--label=" + name, "application", "korvane", "key", name}, secret,
                   World::get().bus().env());
  ASSERT_EQ(r.status, 0) << r.output;
}

// The one vault folder's name under the data folder ("" none).
std::string vault_id(const fs::path& data) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "vault", ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.size() == 36 && name.find('.') == std::string::npos) return name;
  }
  return {};
}

// From the general settings, the first question of the erase.
std::optional<Look> erase_question(Program& p) {
  p.key("ctrl+shift+s");
  auto general = p.wait([](const Look& l) {
    const Item* b = l.find("erase-begin");
    return l.shown("general-settings") && b && b->visible && b->enabled && !l.shown("wait-layer");
  }, "the erase button");
  if (!general) return std::nullopt;
  EXPECT_EQ(general->text("erase-hint"), "Removes the data of Korvane from this device, as if it had never been set up.");
  // A copy in a build tree is one the program cannot update itself.
  EXPECT_EQ(general->text("settings.general.updates_unmanaged_title"), "Manual updates");
  p.click(*general, "erase-begin");
  return p.wait([](const Look& l) { return l.shown("dialog-title") && l.shown("action.continue"); }, "the first question");
}

class EraseLocalData : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available() && ts::find_program("secret-tool"),
                         "Xvfb, gnome-keyring, secret-tool and sshd as root");
  }
};

TEST_F(EraseLocalData, EverythingOfTheProgramGoesAndNothingElse) {
  Program p(World::get(), "erase");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("wait-layer"); }, "the host list",
                      60s);
  ASSERT_TRUE(hosts) << p.report();
  const fs::path home = p.home()->path();
  const fs::path data = home / ".local/share/korvane";
  const std::string id = vault_id(data);
  ASSERT_FALSE(id.empty()) << "no vault under " << data;
  const std::string key_entry = "korvane/vault/" + id + "/s", webdav_entry = "korvane/sync/" + id + "/webdav";
  ASSERT_TRUE(in_keyring(key_entry)) << key_entry << " is not in the keyring";
  store(webdav_entry, "dav-secret");
  ASSERT_TRUE(in_keyring(webdav_entry));
  // What is not the program's: a folder beside its own and what a link in its data points at.
  fs::create_directories(home / "outside");
  std::ofstream(home / "outside" / "keep.txt") << "theirs";
  fs::create_directory_symlink(home / "outside", data / "link-out");
  fs::create_directories(home / ".config" / "other-app");
  std::ofstream(home / ".config" / "other-app" / "settings") << "kept";
  // A shell runs; the erase ends its session first.
  p.new_local_tab(*hosts);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  auto first = erase_question(p);
  ASSERT_TRUE(first) << p.report();
  EXPECT_EQ(first->text("dialog-title"), "Delete everything on this device");
  // The vault is open: its export needs no unlock; it syncs nowhere, so no
  // word of sync storage or other devices.
  const std::string body = first->text("prompt-detail-0");
  EXPECT_NE(body.find("Export your vault first"), std::string::npos) << body;
  EXPECT_EQ(body.find("Unlock the vault to export it."), std::string::npos) << body;
  EXPECT_EQ(body.find("Your sync storage and your other devices keep their data."), std::string::npos) << body;
  // The export page is in the program: its answer is live.
  ASSERT_TRUE(first->find("erase.export"));
  EXPECT_TRUE(first->find("erase.export")->enabled);
  p.screenshot("erase-first-question");
  p.click(*first, "action.continue");
  auto last = p.wait([](const Look& l) { return l.shown("erase.confirm"); }, "the last question");
  ASSERT_TRUE(last) << p.report();
  EXPECT_EQ(last->text("dialog-title"), "Delete everything now?");
  p.click(*last, "erase.confirm");

  auto report = p.wait([](const Look& l) { return l.shown("erase-done") && l.shown("erase-quit"); }, "the report", 60s);
  ASSERT_TRUE(report) << p.report();
  EXPECT_EQ(report->text("erase-result"), "Everything of Korvane on this device was deleted.");
  EXPECT_EQ(report->text("erase-done-title"), "Delete everything on this device");
  EXPECT_FALSE(report->shown("sidebar-settings"));
  EXPECT_FALSE(report->shown("terminal"));
  EXPECT_TRUE(report->focused("erase-quit"));
  p.screenshot("erase-report");
  // No shortcut reaches under the overlay: the settings stay shut.
  p.key("ctrl+shift+s");
  auto still = p.look();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->shown("settings-page"));
  EXPECT_TRUE(still->shown("erase-done"));
  const std::string warnings = p.qml_warnings();
  p.key("space");
  for (int i = 0; i < 100 && p.running(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(p.running()) << "the quit button did not end the program\n" << p.report();

  // Read after the end: nothing written on the way out came back.
  for (const auto& gone : {data, home / ".cache/korvane", home / ".config/korvane", home / "run/korvane"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_FALSE(in_keyring(key_entry));
  EXPECT_FALSE(in_keyring(webdav_entry));
  std::ifstream keep(home / "outside" / "keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keep), {}), "theirs");
  EXPECT_TRUE(fs::exists(home / ".config" / "other-app" / "settings"));
  EXPECT_EQ(warnings, "");
}

// A forgotten password is the reason to erase: the lock screen offers it, and
// the vault's key goes from the keyring without an unlock.
TEST_F(EraseLocalData, WorksWhileTheVaultIsLocked) {
  Program p(World::get(), "erase-locked");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("wait-layer"); }, "the host list",
                      60s);
  ASSERT_TRUE(hosts) << p.report();
  const fs::path home = p.home()->path();
  const fs::path data = home / ".local/share/korvane";
  const std::string key_entry = "korvane/vault/" + vault_id(data) + "/s";
  ASSERT_TRUE(in_keyring(key_entry)) << key_entry;
  p.click(*hosts, "menu-title-0");
  auto menu = p.wait([](const Look& l) { return l.shown("app-menu") && l.find("menu.file.lock", "app-menu"); }, "File");
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu->find("menu.file.lock", "app-menu"));
  auto locked = p.wait([](const Look& l) { return l.shown("lock-screen") && l.shown("erase-begin"); }, "the lock screen");
  ASSERT_TRUE(locked) << p.report();
  EXPECT_FALSE(locked->shown("host-list-page"));
  p.click(*locked, "erase-begin");
  auto first = p.wait([](const Look& l) { return l.shown("dialog-title") && l.shown("action.continue"); },
                      "the first question");
  ASSERT_TRUE(first) << p.report();
  // The vault is there but locked: its export would need the unlock first.
  EXPECT_NE(first->text("prompt-detail-0").find("Unlock the vault to export it."), std::string::npos)
      << first->text("prompt-detail-0");
  p.click(*first, "action.continue");
  auto last = p.wait([](const Look& l) { return l.shown("erase.confirm"); }, "the last question");
  ASSERT_TRUE(last) << p.report();
  p.click(*last, "erase.confirm");
  auto report = p.wait([](const Look& l) { return l.shown("erase-done") && l.focused("erase-quit"); }, "the report", 60s);
  ASSERT_TRUE(report) << p.report();
  EXPECT_EQ(report->text("erase-result"), "Everything of Korvane on this device was deleted.");
  EXPECT_FALSE(report->shown("lock-screen"));
  const std::string warnings = p.qml_warnings();
  p.click(*report, "erase-quit");
  for (int i = 0; i < 100 && p.running(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(p.running()) << p.report();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
  EXPECT_FALSE(in_keyring(key_entry));
  EXPECT_EQ(warnings, "");
}

// A vault that syncs with a shared folder: the first question says that the
// storage and the other devices keep their data and how to remove this one.
TEST_F(EraseLocalData, AVaultThatSyncsIsToldWhatStaysElsewhere) {
  ts::TempDir share{"korvane-erase-share"};
  Program p(World::get(), "erase-synced");
  ASSERT_TRUE(confirmed_phrase(p)) << p.report();
  ASSERT_TRUE(open_sync(p) && send_folder(p, share.path())) << p.report();
  ASSERT_TRUE(p.wait([&](const Look& l) {
    return l.text("sync-message") == "Sync is set up." && holds(files_in(share.path()), "meta.json");
  }, "the folder set up", 60s)) << p.report();
  auto first = erase_question(p);
  ASSERT_TRUE(first) << p.report();
  const std::string body = first->text("prompt-detail-0");
  EXPECT_NE(body.find("Your sync storage and your other devices keep their data."), std::string::npos) << body;
  p.click(*first, "action.cancel");
  EXPECT_TRUE(p.wait([](const Look& l) { return !l.shown("dialog-title"); }, "the question closed")) << p.report();
  EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
