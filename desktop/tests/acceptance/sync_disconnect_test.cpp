// Stopping sync when this device's own store cannot be written: the question
// and the form close, the page says why and shows the target as it still
// stands; once the store can be written again the same steps stop sync.
#include <filesystem>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

// The device-local store's file under the program's data folder ("" none yet).
fs::path local_store(const Home& h) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data_dir_of(h), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == "local.bin") return it->path();
  return {};
}

bool ask_disconnect(Program& p) {
  if (!click_on_page(p, "sync-change-target", "sync-settings")) return false;
  if (!p.wait([](const Look& l) { return l.shown("sync-target-form"); }, "the target form")) return false;
  if (!click_on_page(p, "sync-disconnect", "sync-settings")) return false;
  if (!p.wait([](const Look& l) { return l.text("sync-question-title") == "Stop syncing on this device?"; },
              "the disconnect question"))
    return false;
  return click_on_page(p, "sync-disconnect-confirm", "sync-settings").has_value();
}

TEST(SyncDisconnect, AStoreThatCannotBeWrittenKeepsTheTargetAndSaysWhy) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  ts::TempDir share("korvane-sync-share");
  Program p(World::get(), "sync-disconnect-fails");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  ASSERT_TRUE(send_folder(p, share.path())) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) {
    return l.text("sync-message") == "Sync is set up." && l.shown("sync-target") && !l.shown("sync-target-form");
  }, "the folder connected", 60s)) << p.report();
  const auto store = local_store(*p.home());
  ASSERT_FALSE(store.empty()) << p.report();

  // A folder where the store's new copy is written first: the write is refused, even to root.
  auto in_the_way = store;
  in_the_way += ".tmp";
  fs::create_directories(in_the_way / "in-the-way");
  ASSERT_TRUE(ask_disconnect(p)) << p.report();
  auto failed = p.wait([](const Look& l) {
    return !l.text("sync-error").empty() && !l.shown("sync-question") && !l.shown("sync-target-form") &&
           !l.shown("wait-layer");
  }, "the failure said", 60s);
  ASSERT_TRUE(failed) << p.report();
  EXPECT_EQ(failed->text("sync-error"), "The file cannot be accessed.");
  EXPECT_TRUE(failed->text("sync-message").empty()) << failed->text("sync-message");
  // Read again: the folder is still the target, nothing says sync is off.
  EXPECT_TRUE(failed->shown("sync-target")) << p.report();
  EXPECT_FALSE(failed->shown("sync-setup"));
  EXPECT_EQ(failed->text("sync-target-location"), share.path().string());
  p.screenshot("sync-disconnect-failed");

  fs::remove_all(in_the_way);
  ASSERT_TRUE(ask_disconnect(p)) << p.report();
  EXPECT_TRUE(p.wait([](const Look& l) { return l.shown("sync-setup") && l.text("sync-message").starts_with("Sync is off"); },
                     "sync stopped", 60s))
      << p.report();
  EXPECT_TRUE(p.qml_warnings().empty()) << p.qml_warnings();
}

}  // namespace
}  // namespace korvane::acceptance
