// The "Sync and devices" page: a shared folder set as the target and synced
// by "Sync now" (the folder receives the vault's objects), a second home that
// joins through the folder (by the recovery words, or by the QR code of its
// link read off its screen), and a WebDAV share
// on Apache over HTTPS whose self-signed certificate is trusted by the
// fingerprint the page shows. The recovery words are confirmed first: no
// target is made before they are.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"
#include "testsupport/swtpm.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/webdav_server.h"

namespace korvane::acceptance {
namespace {

class SyncJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

TEST_F(SyncJourney, AFolderTargetAndSyncNowFillTheFolder) {
  ts::TempDir share("korvane-sync-share");
  Program p(World::get(), "sync-folder");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  auto page = open_sync(p);
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("sync-heading"), "Sync and devices");
  EXPECT_FALSE(page->shown("sync-target"));

  ASSERT_TRUE(open_form(p, "sync.own_storage.folder")) << p.report();
  // A blank path is refused on the page, nothing is sent.
  ASSERT_TRUE(click_on_page(p, "sync-connect", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("sync-error") == "The sync folder no longer exists. Choose it again."; },
                     "the blank folder refused"))
      << p.report();
  ASSERT_TRUE(focus_on_page(p, "sync-folder-path-input", "sync-settings")) << p.report();
  p.type(share.path().string());
  ASSERT_TRUE(click_on_page(p, "sync-connect", "sync-settings")) << p.report();
  auto connected = p.wait([](const Look& l) {
    return l.text("sync-message") == "Sync is set up." && l.shown("sync-target") && !l.shown("sync-target-form");
  }, "the folder connected", 60s);
  ASSERT_TRUE(connected) << p.report();
  EXPECT_EQ(connected->text("sync-target-title"), "Sync via a folder");
  EXPECT_EQ(connected->text("sync-target-location"), share.path().string());
  EXPECT_TRUE(connected->text("sync-error").empty());

  // "Sync now": the cycle writes the target's record and this device's first log.
  ASSERT_TRUE(click_on_page(p, "sync-now", "sync-settings")) << p.report();
  auto synced = p.wait([&](const Look& l) {
    return l.text("sync-target-state").starts_with("Last synced") && holds(files_in(share.path()), "meta.json");
  }, "the folder synced", 60s);
  ASSERT_TRUE(synced) << p.report() << "\nfiles: " << files_in(share.path()).size();
  const auto files = files_in(share.path());
  EXPECT_GE(under(files, "log"), 1u) << "this device's log beside meta.json";
  // The devices: this computer, marked, with its time line.
  ASSERT_TRUE(synced->shown("sync-devices")) << p.report();
  EXPECT_EQ(synced->text("sync-device-name-0"), "This computer");
  EXPECT_TRUE(synced->shown("sync-device-this-0"));
  EXPECT_NE(synced->text("sync-device-meta-0").find(" \u00B7 Added on 20"), std::string::npos)
      << synced->text("sync-device-meta-0");
  EXPECT_FALSE(synced->find("sync-remove-0") && synced->find("sync-remove-0")->visible) << "not for this device";
  EXPECT_FALSE(synced->shown("sync-add-device-help"));
  // "Add device" opens how another device joins; a second click closes it.
  ASSERT_TRUE(click_on_page(p, "sync-add-device", "sync-settings")) << p.report();
  auto help = p.wait([](const Look& l) { return l.shown("sync-add-device-help"); }, "the add-device help");
  ASSERT_TRUE(help) << p.report();
  // What to do on the other computer, which this one cannot scan for.
  EXPECT_EQ(help->text("sync-add-device-body"),
            "On the other computer, open Korvane, choose Sync and devices in the settings and set up sync with this "
            "same storage. It then offers to join your vault: enter your recovery words there, or show its code to a "
            "device of this vault that scans codes and check that both show the same six digits.");
  ASSERT_TRUE(click_on_page(p, "sync-add-device", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-add-device") && !l.shown("sync-add-device-help"); },
                     "the add-device help closed"))
      << p.report();
  p.screenshot("sync-folder");
  EXPECT_TRUE(p.qml_warnings().empty()) << p.qml_warnings();

  // Back on the hosts page the top bar's sync sign says so too, and a click
  // on it opens the page again.
  p.key("Escape");
  auto bar = p.wait([](const Look& l) { return l.shown("workspace-sync") && !l.shown("sync-settings"); }, "the top bar");
  ASSERT_TRUE(bar) << p.report();
  p.hover(*bar->find("workspace-sync"));
  auto said = p.wait([](const Look& l) { return l.shown("workspace-sync-tip"); }, "the sync sign's hint", 20s);
  ASSERT_TRUE(said) << p.report();
  EXPECT_EQ(said->text("workspace-sync-tip"), "Synced");
  p.click(*said, "workspace-sync");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-settings") && l.shown("sync-change-target"); },
                     "the sync settings again"))
      << p.report();

  // Stopping sync asks first; the folder keeps what it has.
  ASSERT_TRUE(click_on_page(p, "sync-change-target", "sync-settings")) << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-disconnect", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("sync-question-title") == "Stop syncing on this device?"; },
                     "the disconnect question"))
      << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-disconnect-confirm", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-setup") && l.text("sync-message").starts_with("Sync is off"); },
                     "sync stopped"))
      << p.report();
  EXPECT_TRUE(holds(files_in(share.path()), "meta.json"));
}

// The folder emptied behind the program's back: Sync now finds no vault
// there, the page and the sidebar say so; after a restart the sidebar says it
// again at once, and its line opens the sync settings.
TEST_F(SyncJourney, AnEmptiedTargetIsSaidInTheSidebarAndItsLineOpensThePage) {
  ts::TempDir share("korvane-sync-share");
  std::string phrase;
  auto home = std::make_shared<Home>();
  ASSERT_TRUE(first_home_syncs(home, "sync-empty-a", share.path(), phrase));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(share.path(), ec)) fs::remove_all(e.path(), ec);
  ASSERT_TRUE(files_in(share.path()).empty());
  const std::string empty = "The sync storage is empty. Check the target or set it up again.";
  {
    Program a(World::get(), "sync-empty-b", {.home = home});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    auto told = a.wait([&](const Look& l) {
      return l.text("sync-target-state") == empty && l.text("sidebar-sync-attention") == empty && l.shown("sidebar-sync-attention");
    }, "the empty target said", 60s);
    ASSERT_TRUE(told) << a.report();
    a.screenshot("sync-attention");
    EXPECT_EQ(a.quit(), 0);
  }
  Program a(World::get(), "sync-empty-c", {.home = home});
  auto told = a.wait([&](const Look& l) { return l.shown("sidebar-sync-attention") && l.shown("hosts"); },
                     "the sidebar's line after the restart", 60s);
  ASSERT_TRUE(told) << a.report();
  EXPECT_EQ(told->text("sidebar-sync-attention"), empty);
  // The top bar's sign asks for a look as well.
  a.hover(*told->find("workspace-sync"));
  auto sign = a.wait([](const Look& l) { return l.shown("workspace-sync-tip"); }, "the sync sign's hint", 20s);
  ASSERT_TRUE(sign) << a.report();
  EXPECT_EQ(sign->text("workspace-sync-tip"), "Review sync");
  a.click(*told, "sidebar-sync-attention");
  ASSERT_TRUE(a.wait([&](const Look& l) { return l.shown("sync-settings") && l.text("sync-target-state") == empty; },
                     "the sync settings opened", 30s))
      << a.report();
  EXPECT_TRUE(files_in(share.path()).empty()) << "nothing written to a target that lost its vault";
  EXPECT_EQ(a.quit(), 0);
}

TEST_F(SyncJourney, ASecondHomeJoinsByTheRecoveryWordsThroughTheFolder) {
  ts::TempDir share("korvane-sync-share");
  std::string phrase;  // the first home's recovery words
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  ASSERT_TRUE(first_home_syncs(home_a, "sync-join-a", share.path(), phrase));
  // Another home: the folder holds another vault, which this device joins.
  {
  Program b(World::get(), "sync-join-b", {.home = home_b});
  ASSERT_TRUE(open_settings_sync(b)) << b.report();
  ASSERT_TRUE(send_folder(b, share.path())) << b.report();
  auto join = b.wait([](const Look& l) { return l.shown("sync-join") && !l.shown("sync-target"); }, "the join panel", 60s);
  ASSERT_TRUE(join) << b.report();
  EXPECT_TRUE(join->find("sync-show-code")->enabled) << "the device link beside the secret";
  // The first home's vault takes no password of its own: the recovery words, with no choice of method.
  EXPECT_FALSE(join->shown("sync-join-method"));
  EXPECT_FALSE(join->shown("sync-join-method-option-1"));
  ASSERT_TRUE(focus_on_page(b, "sync-join-secret-input", "sync-settings")) << b.report();
  b.type(phrase);
  // This home's vault opens by the keyring, and so will its joined copy: no
  // password of its own is asked for, the words alone join.
  EXPECT_FALSE(join->shown("sync-join-local-password")) << join->text("sync-join-local-password");
  ASSERT_TRUE(click_on_page(b, "sync-join-submit", "sync-settings")) << b.report();
  auto joined = b.wait([](const Look& l) {
    return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-target") &&
           l.shown("sync-device-1");
  }, "joined", 90s);
  ASSERT_TRUE(joined) << b.report();
  EXPECT_EQ(joined->text("sync-target-location"), share.path().string());
  // Both devices are the vault's now; this one is marked.
  int marked = 0;
  for (int i = 0; i < 2; ++i) marked += joined->shown("sync-device-this-" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(marked, 1);
  b.screenshot("sync-joined");
  EXPECT_EQ(b.quit(), 0);
  }
  // The windows saved at the quit went beside the joined vault, none into the
  // folder set aside or under the replaced vault's old name.
  {
    const fs::path vaults = home_b->path() / ".local/share/korvane/vault";
    std::vector<fs::path> live, aside;
    std::string names;
    for (const auto& e : fs::directory_iterator(vaults)) {
      if (!e.is_directory()) continue;
      names += e.path().filename().string() + " ";
      (e.path().filename().string().find(".bak") == std::string::npos ? live : aside).push_back(e.path());
    }
    ASSERT_EQ(live.size(), 1u) << "the joined vault alone: " << names;
    ASSERT_EQ(aside.size(), 1u) << "the replaced one set aside: " << names;
    ASSERT_TRUE(fs::exists(live[0] / "workspace.json")) << live[0];
    if (fs::exists(aside[0] / "workspace.json"))
      EXPECT_LE(fs::last_write_time(aside[0] / "workspace.json"), fs::last_write_time(live[0] / "workspace.json"))
          << "the quit's save went to the joined vault";
  }

  // The first device removes the second: asked first, then what is left to do.
  {
    Program a(World::get(), "sync-remove-a", {.home = home_a});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    auto two = a.wait([](const Look& l) { return l.shown("sync-device-1") && !l.shown("wait-layer"); },
                      "both devices listed", 60s);
    ASSERT_TRUE(two) << a.report();
    const std::string other = two->shown("sync-device-this-0") ? "1" : "0";
    // Renamed first: the row shows the name the vault now holds.
    ASSERT_TRUE(click_on_page(a, "sync-rename-button-" + other, "sync-settings")) << a.report();
    ASSERT_TRUE(focus_on_page(a, "sync-rename-" + other + "-input", "sync-settings")) << a.report();
    a.key("ctrl+a");
    a.type("old laptop");
    ASSERT_TRUE(click_on_page(a, "sync-rename-save-" + other, "sync-settings")) << a.report();
    auto renamed = a.wait([&](const Look& l) {
      return l.text("sync-device-name-" + other) == "old laptop" && !l.shown("sync-rename-" + other) && !l.shown("wait-layer");
    }, "the device renamed", 60s);
    ASSERT_TRUE(renamed) << a.report();
    EXPECT_TRUE(renamed->text("sync-error").empty()) << renamed->text("sync-error");
    const std::string name = "old laptop";
    ASSERT_TRUE(click_on_page(a, "sync-remove-" + other, "sync-settings")) << a.report();
    // Asked in the row of that device, below its buttons; the page's card stays closed.
    auto asked = a.wait([](const Look& l) { return l.shown("sync-remove-question") && l.shown("sync-remove-cancel"); },
                        "the removal question");
    ASSERT_TRUE(asked) << a.report();
    EXPECT_TRUE(asked->find("sync-remove-question")->within("sync-device-" + other));
    EXPECT_GT(asked->find("sync-remove-question")->y, asked->find("sync-remove-" + other)->y);
    EXPECT_FALSE(asked->shown("sync-question"));
    EXPECT_EQ(asked->text("sync-remove-title"), "Remove " + name + "?");
    EXPECT_EQ(asked->text("sync-remove-new-key"),
              "\u2022 The vault is encrypted with a new key, so that " + name + " cannot read new changes.");
    EXPECT_EQ(asked->text("sync-remove-readable"), "\u2022 " + name + " keeps what it has already downloaded.");
    EXPECT_LT(asked->find("sync-remove-confirm")->x, asked->find("sync-remove-cancel")->x) << "Remove, then Cancel";
    // Neither device made a key: no host holds this one's, the vault holds none to replace, and neither
    // choice is offered ("… from 0 hosts", "Replace 0 keys" said nothing a user could choose).
    EXPECT_FALSE(asked->shown("sync-remove-keys")) << asked->text("sync-remove-keys");
    EXPECT_FALSE(asked->shown("sync-replace-keys")) << asked->text("sync-replace-keys");
    // Cancelled: nothing removed; asked again and confirmed.
    ASSERT_TRUE(click_on_page(a, "sync-remove-cancel", "sync-settings")) << a.report();
    auto kept = a.wait([](const Look& l) { return !l.shown("sync-remove-question") && !l.shown("wait-layer"); }, "the question closed");
    ASSERT_TRUE(kept) << a.report();
    EXPECT_EQ(kept->text("sync-device-meta-" + other).find("Removed"), std::string::npos);
    EXPECT_TRUE(kept->shown("sync-remove-" + other));
    ASSERT_TRUE(click_on_page(a, "sync-remove-" + other, "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("sync-remove-confirm"); }, "the removal question again")) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-remove-confirm", "sync-settings")) << a.report();
    auto removed = a.wait([](const Look& l) {
      return l.text("sync-message") == "old laptop was removed from your vault." && l.shown("sync-results");
    }, "the device removed", 90s);
    ASSERT_TRUE(removed) << a.report();
    // Its row leaves the list (this computer's row is the only one).
    auto row = a.wait([&](const Look& l) {
      return !l.shown("sync-device-" + other) && !l.shown("sync-remove-" + other) && l.shown("sync-device-this-0");
    }, "the removed row gone");
    ASSERT_TRUE(row) << a.report();
    // The steps left, each beside its button; no vault key to replace here.
    EXPECT_EQ(row->text("sync-after-recovery-text"), "Create new recovery words.");
    EXPECT_EQ(row->text("sync-after-password-text"), "Change the vault password too, if the removed device knew it.");
    EXPECT_TRUE(row->text("sync-after-storage-text").starts_with("Change the access to your sync storage, so that "))
        << row->text("sync-after-storage-text");
    EXPECT_FALSE(row->shown("sync-after-replace"));
    // The recovery step asks where the recovery key is; the storage step
    // opens the target form; the steps stay until dismissed.
    ASSERT_TRUE(click_on_page(a, "sync-after-regenerate", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("sync-regenerate-question"); }, "the regenerate question"))
        << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-after-storage-open", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("sync-target-form") && l.shown("sync-results"); },
                       "the target form beside the steps"))
        << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-results-dismiss", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return !l.shown("sync-results"); }, "the steps dismissed")) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  // The removed device was not running; at its next run it learns it.
  {
    Program b(World::get(), "sync-removed-b", {.home = home_b});
    ASSERT_TRUE(opens_joined(b)) << b.report();
    auto page = open_settings_sync(b);
    ASSERT_TRUE(page) << b.report();
    // The run after the vault opened may have learnt it already (then Sync now is gone).
    if (page->shown("sync-now")) ASSERT_TRUE(click_on_page(b, "sync-now", "sync-settings")) << b.report();
    auto told = b.wait([](const Look& l) { return l.text("sync-target-state") == "This device was removed from the vault."; },
                       "this device removed", 60s);
    ASSERT_TRUE(told) << b.report();
    b.screenshot("sync-removed-here");
    EXPECT_EQ(b.quit(), 0);
  }
}

// Two homes of one account on one keyring hold copies of one vault, which
// open by the same keyring key. The second home's "Delete everything" leaves
// that key to the first: it opens at its next start without a question.
TEST_F(SyncJourney, ASecondHomesEraseLeavesTheFirstHomeItsVault) {
  ts::TempDir share("korvane-sync-share");
  std::string phrase;
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  ASSERT_TRUE(first_home_syncs(home_a, "sync-erase-a", share.path(), phrase));
  {
    Program b(World::get(), "sync-erase-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(send_folder(b, share.path())) << b.report();
    ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) {
      return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1");
    }, "joined", 90s)) << b.report();
    b.key("ctrl+shift+s");
    auto general = b.wait([](const Look& l) {
      const Item* e = l.find("erase-begin");
      return l.shown("general-settings") && e && e->visible && e->enabled && !l.shown("wait-layer");
    }, "the erase button");
    ASSERT_TRUE(general) << b.report();
    b.click(*general, "erase-begin");
    auto first = b.wait([](const Look& l) { return l.shown("dialog-title") && l.shown("action.continue"); },
                        "the first question");
    ASSERT_TRUE(first) << b.report();
    b.click(*first, "action.continue");
    auto last = b.wait([](const Look& l) { return l.shown("erase.confirm"); }, "the last question");
    ASSERT_TRUE(last) << b.report();
    b.click(*last, "erase.confirm");
    auto report = b.wait([](const Look& l) { return l.shown("erase-done") && l.shown("erase-quit"); }, "the report", 60s);
    ASSERT_TRUE(report) << b.report();
    EXPECT_EQ(report->text("erase-result"), "Everything of Korvane on this device was deleted.");
    b.key("space");
    for (int i = 0; i < 100 && b.running(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(b.running()) << b.report();
  }
  EXPECT_FALSE(fs::exists(home_b->path() / ".local/share/korvane/vault"));
  {
    Program a(World::get(), "sync-erase-a-again", {.home = home_a});
    ASSERT_TRUE(opens_joined(a)) << "the other home's erase took this vault's key\n" << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) {
      return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer");
    }, "synced", 60s)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
}

// A vault that holds a host and a key: the second home that joins it lists
// the host at once, without a restart, and says it was saved. The first home
// then removes it with the keys it could read replaced: the panel lists the
// key, the run replaces it, and the keys page shows the fingerprint the
// panel named in place of the old one.
TEST_F(SyncJourney, AJoinListsTheVaultsHostsAndARemovalReplacesTheKeysTheDeviceCouldRead) {
  ts::TempDir share("korvane-sync-share");
  std::string phrase;
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  ASSERT_TRUE(first_home_syncs(home_a, "sync-hosts-a", share.path(), phrase));
  RemoteUser far;
  std::string old_listing;
  {
    Program a(World::get(), "sync-hosts-a2", {.home = home_a});
    HostSteps steps{a, far};
    ASSERT_TRUE(steps.add_host("from-a", World::get().sshd().port(), false)) << a.report();
    auto saved = a.wait([](const Look& l) { return l.text("saved-hosts-title") == "from-a saved"; }, "the host saved");
    ASSERT_TRUE(saved) << a.report();
    a.click(*saved, "nav-keys");
    auto keys = a.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
    ASSERT_TRUE(keys) << a.report();
    auto made = make_key(a, *keys, "laptop");
    ASSERT_TRUE(made) << a.report();
    old_listing = made->text("key-detail-fingerprint");
    ASSERT_FALSE(old_listing.empty());
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                       "the host and the key synced", 60s))
        << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "sync-hosts-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(send_folder(b, share.path())) << b.report();
    ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
    // The host list behind the settings, which held this device's own empty
    // vault, holds the joined one's host at once.
    auto listed = b.wait([](const Look& l) {
      if (l.text("sync-message") != "This device has joined your vault.") return false;
      return std::ranges::any_of(l.starting("host-name-"), [](const Item* i) { return i->text == "from-a"; });
    }, "the joined vault's host listed", 90s);
    ASSERT_TRUE(listed) << b.report();
    // Back on the host list: the host and the notice of what came with the vault.
    b.click(*listed, "hosts");
    auto told = b.wait([](const Look& l) {
      return l.shown("host-list-page") && l.text("saved-hosts-title") == "from-a saved" &&
             std::ranges::any_of(l.starting("host-name-"), [](const Item* i) { return i->text == "from-a"; });
    }, "the saved-hosts notice", 30s);
    ASSERT_TRUE(told) << b.report();
    b.screenshot("sync-joined-hosts");
    EXPECT_EQ(b.quit(), 0);
  }
  {
    Program a(World::get(), "sync-replace-a", {.home = home_a});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    auto two = a.wait([](const Look& l) { return l.shown("sync-device-1") && !l.shown("wait-layer"); },
                      "both devices listed", 60s);
    ASSERT_TRUE(two) << a.report();
    // The words were confirmed today (UTC), as the recovery block says.
    EXPECT_EQ(two->text("sync-recovery-state"), "Last confirmed on " + utc_today()) << two->text("sync-recovery-state");
    const std::string other = two->shown("sync-device-this-0") ? "1" : "0";
    ASSERT_TRUE(click_on_page(a, "sync-remove-" + other, "sync-settings")) << a.report();
    auto asked = a.wait([](const Look& l) { return l.shown("sync-replace-keys"); }, "the removal question");
    ASSERT_TRUE(asked) << a.report();
    // The second home made no key of its own: no host holds one to take off, so that choice is not offered.
    EXPECT_FALSE(asked->shown("sync-remove-keys")) << asked->text("sync-remove-keys");
    EXPECT_FALSE(asked->shown("sync-replace-keys-on"));
    EXPECT_EQ(asked->text("sync-replace-keys"), "Replace 1 key from the vault");
    ASSERT_TRUE(click_on_page(a, "sync-replace-keys", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("sync-replace-keys-on"); }, "the replacement chosen")) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-remove-confirm", "sync-settings")) << a.report();
    auto plan = a.wait([](const Look& l) {
      return l.shown("sync-replacement") && l.text("sync-replace-key-name-0") == "laptop" && !l.shown("wait-layer");
    }, "the replacement planned", 90s);
    ASSERT_TRUE(plan) << a.report();
    EXPECT_EQ(plan->text("sync-replace-key-hosts-0"), "This key is not installed on any host.");
    EXPECT_TRUE(plan->text("sync-message").ends_with("was removed from your vault."));
    a.screenshot("sync-replacement-plan");
    // "Later": the summary offers it again; away from the page and back, the
    // unfinished replacement has its own line, which continues it.
    EXPECT_EQ(plan->text("sync-replace-close"), "Later");
    ASSERT_TRUE(click_on_page(a, "sync-replace-close", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return !l.shown("sync-replacement") && l.shown("sync-after-replace"); },
                       "the replacement offered again"))
        << a.report();
    a.click(*a.look(), "close-settings");
    ASSERT_TRUE(a.wait([](const Look& l) { return !l.shown("sync-settings"); }, "the settings closed")) << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    auto unfinished = a.wait([](const Look& l) { return l.shown("sync-unfinished-continue-0") && !l.shown("wait-layer"); },
                             "the unfinished replacement", 30s);
    ASSERT_TRUE(unfinished) << a.report();
    EXPECT_TRUE(unfinished->text("sync-unfinished-text-0").ends_with("could read are not replaced yet."))
        << unfinished->text("sync-unfinished-text-0");
    ASSERT_TRUE(click_on_page(a, "sync-unfinished-continue-0", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) {
      return l.text("sync-replace-key-name-0") == "laptop" && !l.shown("sync-unfinished-0") && !l.shown("wait-layer");
    }, "the plan again", 30s))
        << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-replace-start", "sync-settings")) << a.report();
    auto replaced = a.wait([](const Look& l) { return l.shown("sync-replacement-done"); }, "the keys replaced", 90s);
    ASSERT_TRUE(replaced) << a.report();
    EXPECT_EQ(replaced->text("sync-replaced-key-state-0"), "laptop replaced");
    const auto line = replaced->text("sync-replaced-key-fingerprint-0");
    ASSERT_TRUE(line.starts_with("New fingerprint: SHA256:")) << line;
    const auto fresh = line.substr(std::string("New fingerprint: ").size());
    EXPECT_EQ(old_listing.find(fresh), std::string::npos) << "a new key";
    EXPECT_FALSE(replaced->shown("sync-replace-start")) << "nothing left to replace";
    a.screenshot("sync-replacement-done");
    ASSERT_TRUE(click_on_page(a, "sync-replace-close", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return !l.shown("sync-replacement"); }, "the panel closed")) << a.report();
    EXPECT_TRUE(a.qml_warnings().empty()) << a.qml_warnings();
    EXPECT_EQ(a.quit(), 0);
    // The far side: the vault holds the new key under the old name, the old one is gone.
    Program again(World::get(), "sync-replace-a2", {.home = home_a});
    auto shell = again.wait([](const Look& l) { return l.shown("nav-keys") && !l.shown("lock-screen"); }, "the workspace", 60s);
    ASSERT_TRUE(shell) << again.report();
    again.click(*shell, "nav-keys");
    auto keys = again.wait([](const Look& l) { return key_row(l, "laptop") != nullptr; }, "the keys page", 30s);
    ASSERT_TRUE(keys) << again.report();
    again.click(*key_row(*keys, "laptop"));
    auto detail = again.wait([](const Look& l) { return l.text("key-detail-name") == "laptop"; }, "the key's detail");
    ASSERT_TRUE(detail) << again.report();
    EXPECT_NE(detail->text("key-detail-fingerprint").find(fresh), std::string::npos) << detail->text("key-detail-fingerprint");
    EXPECT_EQ(detail->starting("key-row-").size(), 1u) << "one key of that name";
    EXPECT_EQ(again.quit(), 0);
  }
}


// The second home joins by its link: the QR code on its screen is read as a
// member's camera would (zbarimg on a screenshot), the member's answer is
// made from the first home's vault, both show the same six digits, and the
// joined device is one of the first home's devices after its next sync.
TEST_F(SyncJourney, ASecondHomeJoinsByTheQrCodeOnItsScreen) {
  const auto zbarimg = ts::find_program("zbarimg");
  KORVANE_REQUIRE_PEER(zbarimg.has_value(), "zbarimg (zbar-tools)");
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_SYNC_SPONSOR), "the member's side of a link");
  ts::TempDir share("korvane-sync-share");
  std::string phrase;  // the first home's recovery words
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  ASSERT_TRUE(first_home_syncs(home_a, "sync-link-a", share.path(), phrase));
  {
    Program b(World::get(), "sync-link-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(send_folder(b, share.path())) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.shown("sync-join") && l.shown("sync-show-code"); }, "the join panel", 60s))
        << b.report();
    ASSERT_TRUE(click_on_page(b, "sync-show-code", "sync-settings")) << b.report();
    auto shown = b.wait([](const Look& l) {
      return l.shown("sync-qr") && l.shown("sync-join-waiting") && l.text("sync-join-link").starts_with("KORVANE-ENROLL:1:");
    }, "the code shown", 60s);
    ASSERT_TRUE(shown) << b.report();
    EXPECT_EQ(shown->text("sync-join-expires"), "The code expires in 10 minutes.");
    EXPECT_FALSE(shown->shown("sync-join-submit")) << "the secret waits behind its button";
    // The code as a camera sees it: the screen's pixels, decoded back to the link.
    const auto shot = b.screenshot("sync-link-code");
    auto read = ts::run_stdout({zbarimg->string(), "--quiet", "--raw", shot.string()});
    ASSERT_EQ(read.status, 0) << read.output << read.errors;
    std::string link = read.output;
    while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
    EXPECT_EQ(link, shown->text("sync-join-link"));

    // The member reads it and answers through the shared folder.
    auto answer = ts::run_stdout({KORVANE_SYNC_SPONSOR, data_dir_of(*home_a).string(), share.path().string()},
                                 link + "\n" + phrase + "\n");
    ASSERT_EQ(answer.status, 0) << answer.output << answer.errors;
    const std::string digits = answer.output.substr(0, 6);
    auto verify = b.wait([](const Look& l) { return l.shown("sync-join-check") && l.shown("sync-codes-match"); },
                         "the member's answer", 60s);
    ASSERT_TRUE(verify) << b.report();
    EXPECT_EQ(verify->text("sync-join-check"), digits.substr(0, 3) + " " + digits.substr(3)) << "the same six digits";
    b.screenshot("sync-link-verify");
    // The link brings no password, and the keyring opens the joined copy: none is asked for.
    EXPECT_FALSE(verify->shown("sync-link-local-password"));
    ASSERT_TRUE(click_on_page(b, "sync-codes-match", "sync-settings")) << b.report();
    auto joined = b.wait([](const Look& l) {
      return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-target") &&
             l.shown("sync-device-1");
    }, "joined by the link", 90s);
    ASSERT_TRUE(joined) << b.report();
    EXPECT_TRUE(joined->text("sync-error").empty()) << joined->text("sync-error");
    EXPECT_TRUE(b.qml_warnings().empty()) << b.qml_warnings();
    EXPECT_EQ(b.quit(), 0);
  }
  // A third home, in German, shows its own code for the same vault; with no
  // other device at hand it joins by the recovery words instead.
  {
    Program c(World::get(), "sync-link-c-de", {.env = {"LANG=de_DE.UTF-8"}});
    ASSERT_TRUE(open_settings_sync(c)) << c.report();
    ASSERT_TRUE(send_folder(c, share.path())) << c.report();
    ASSERT_TRUE(c.wait([](const Look& l) { return l.shown("sync-join") && l.shown("sync-show-code"); }, "the join panel", 60s))
        << c.report();
    ASSERT_TRUE(click_on_page(c, "sync-show-code", "sync-settings")) << c.report();
    auto shown = c.wait([](const Look& l) { return l.shown("sync-qr") && l.shown("sync-join-waiting"); }, "the code shown", 60s);
    ASSERT_TRUE(shown) << c.report();
    EXPECT_EQ(shown->text("sync-join-waiting"), "Warte auf das andere Gerät…");
    EXPECT_EQ(shown->text("sync-join-expires"), "Der Code läuft in 10 Minuten ab.");
    EXPECT_EQ(shown->text("sync-join-code-title"), "Rechner verknüpfen");
    c.screenshot("sync-link-code-de");
    ASSERT_TRUE(click_on_page(c, "sync-no-other-device", "sync-settings")) << c.report();
    ASSERT_TRUE(join_by_words(c, phrase)) << c.report();
    auto joined = c.wait([](const Look& l) {
      return l.shown("sync-target") && l.shown("sync-device-2") && !l.shown("sync-join") && !l.shown("wait-layer");
    }, "the third device joined with the other two listed", 90s);
    ASSERT_TRUE(joined) << c.report();
    EXPECT_EQ(joined->text("sync-message"), "Dieses Gerät ist deinem Tresor beigetreten.");
    EXPECT_TRUE(joined->text("sync-error").empty()) << joined->text("sync-error");
    int marked = 0;
    for (int i = 0; i < 3; ++i) marked += joined->shown("sync-device-this-" + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(marked, 1);
    c.screenshot("sync-third-joined-de");
    EXPECT_TRUE(c.qml_warnings().empty()) << c.qml_warnings();
    EXPECT_EQ(c.quit(), 0);
  }
  // The far side: the first home's vault lists the linked device and the
  // third one after a sync.
  {
    Program a(World::get(), "sync-link-a-again", {.home = home_a});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    auto three = a.wait([](const Look& l) { return l.shown("sync-device-2") && !l.shown("wait-layer"); },
                        "three devices in the first home's vault", 60s);
    ASSERT_TRUE(three) << a.report();
    EXPECT_FALSE(three->shown("sync-device-3"));
    int marked = 0;
    for (int i = 0; i < 3; ++i) marked += three->shown("sync-device-this-" + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(a.quit(), 0);
  }
}

TEST_F(SyncJourney, AWebDavServersCertificateIsTrustedByItsFingerprint) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  Program p(World::get(), "sync-webdav");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  ASSERT_TRUE(open_form(p, "sync.own_storage.webdav")) << p.report();

  // Plain HTTP is warned about while typed.
  ASSERT_TRUE(focus_on_page(p, "sync-address-input", "sync-settings")) << p.report();
  p.type("  HTTP://127.0.0.1/");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-http-warning") && l.shown("sync-allow-http"); },
                     "the plain-HTTP warning"))
      << p.report();
  p.key("ctrl+a");
  p.type(server.url());
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("sync-http-warning"); }, "no warning for HTTPS")) << p.report();
  ASSERT_TRUE(focus_on_page(p, "sync-user-input", "sync-settings")) << p.report();
  p.type(server.user());
  ASSERT_TRUE(focus_on_page(p, "sync-app-password", "sync-settings")) << p.report();
  p.type(server.password());
  ASSERT_TRUE(click_on_page(p, "sync-connect", "sync-settings")) << p.report();

  // The question shows the certificate's fingerprint as two lines of pairs.
  auto asked = p.wait([](const Look& l) { return l.shown("sync-question") && l.shown("sync-question-fingerprint"); },
                      "the certificate question", 60s);
  ASSERT_TRUE(asked) << p.report();
  const std::string pairs = pairs_of(server.certificate_sha256());
  EXPECT_EQ(asked->text("sync-question-caption"), "Certificate fingerprint (SHA-256)");
  EXPECT_EQ(asked->text("sync-question-fingerprint"), pairs);
  {
    // The fingerprint stands in a box of its own: the theme's line around its
    // ground. Read off the screen once drawn: under load the frame that shows
    // the question comes a moment after the question is there.
    const Item* box = asked->find("sync-question-fingerprint");
    ASSERT_TRUE(box) << p.report();
    std::vector<unsigned> px;
    const auto count = [&](unsigned c) { return std::size_t(std::count(px.begin(), px.end(), c)); };
    const auto drawn = [&] {
      px = World::get().input().pixels(asked->wx + int(box->x), asked->wy + int(box->y), int(box->w), int(box->h));
      return count(0x2A3035) > std::size_t(box->w + box->h) && count(0x0D0F10) > px.size() / 2;
    };
    ts::wait_until(drawn, 5s, 100ms);
    EXPECT_GT(count(0x2A3035), std::size_t(box->w + box->h)) << "the box's line";
    EXPECT_GT(count(0x0D0F10), px.size() / 2) << "the box's ground";
  }
  EXPECT_LT(asked->find("sync-question-cancel")->x, asked->find("sync-trust")->x) << "Cancel, then Trust";
  EXPECT_EQ(asked->text("sync-question-title"), "Trust the certificate of 127.0.0.1:" + std::to_string(server.port()) + "?");
  EXPECT_TRUE(files_in(server.root_dir()).empty()) << "nothing written before the trust";
  p.screenshot("sync-certificate");
  EXPECT_EQ(asked->text("sync-trust"), "Trust and connect");
  ASSERT_TRUE(click_on_page(p, "sync-trust", "sync-settings")) << p.report();
  auto connected = p.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up." && l.shown("sync-target"); },
                          "the share connected", 60s);
  ASSERT_TRUE(connected) << p.report();
  EXPECT_EQ(connected->text("sync-target-title"), "Sync via your WebDAV");
  ASSERT_TRUE(click_on_page(p, "sync-now", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([&](const Look& l) {
    return l.text("sync-target-state").starts_with("Last synced") && holds(files_in(server.root_dir()), "meta.json");
  }, "the share synced", 60s))
      << p.report() << server.log();
  EXPECT_GE(under(files_in(server.root_dir()), "log"), 1u) << "this device's log beside meta.json";
}

// Two homes on one WebDAV share over HTTPS, each trusting its self-signed
// certificate by the fingerprint: the first holds a host; the second joins by
// the recovery words and lists that host at once; the first adds another,
// then removes the second, whose row says so, and saves one more host. The
// second, started again, is told it was removed and never lists that host.
TEST_F(SyncJourney, TwoHomesOnAWebDavShareJoinShareHostsAndOneRemovesTheOther) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  RemoteUser far;
  auto lists = [](const Look& l, const std::string& name) {
    return std::ranges::any_of(l.starting("host-name-"), [&](const Item* i) { return i->text == name; });
  };
  auto synced = [](Program& p) {
    if (!click_on_page(p, "sync-now", "sync-settings")) return false;
    return p.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                  "synced", 60s).has_value();
  };
  auto add_host = [&](Program& p, const std::string& name) {
    HostSteps steps{p, far};
    if (!steps.add_host(name, World::get().sshd().port(), false)) return false;
    return p.wait([&](const Look& l) { return l.text("saved-hosts-title") == name + " saved"; }, name + " saved").has_value();
  };
  std::string phrase;
  {
    Program a(World::get(), "dav-a", {.home = home_a});
    ASSERT_TRUE(open_security(a)) << a.report();
    auto words = confirm_recovery_words(a);
    ASSERT_TRUE(words) << a.report();
    for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([&](const Look& l) {
      return l.text("sync-message") == "Sync is set up." && holds(files_in(server.root_dir()), "meta.json");
    }, "the first vault on the share", 60s))
        << a.report() << server.log();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("close-settings"); }, "the settings")) << a.report();
    a.click(*a.look(), "close-settings");
    ASSERT_TRUE(add_host(a, "dav-first")) << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(synced(a)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "dav-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(connect_webdav(b, server)) << b.report();
    ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
    auto joined = b.wait([&](const Look& l) {
      return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1") &&
             lists(l, "dav-first");
    }, "joined over WebDAV with the first home's host", 90s);
    ASSERT_TRUE(joined) << b.report();
    EXPECT_EQ(joined->text("sync-target-title"), "Sync via your WebDAV");
    ASSERT_TRUE(synced(b)) << b.report();
    EXPECT_EQ(b.quit(), 0);
  }
  {
    Program a(World::get(), "dav-a-remove", {.home = home_a});
    ASSERT_TRUE(add_host(a, "dav-later")) << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(synced(a)) << a.report();
    auto two = a.wait([](const Look& l) { return l.shown("sync-device-1") && !l.shown("wait-layer"); }, "both devices", 60s);
    ASSERT_TRUE(two) << a.report();
    const std::string other = two->shown("sync-device-this-0") ? "1" : "0";
    ASSERT_TRUE(click_on_page(a, "sync-remove-" + other, "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("sync-remove-confirm"); }, "the removal question")) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-remove-confirm", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([&](const Look& l) {
      return l.text("sync-message").ends_with("was removed from your vault.") && l.shown("sync-results") &&
             !l.shown("sync-device-" + other);
    }, "the device removed", 90s))
        << a.report();
    // A host saved after the removal goes up under the new key alone.
    auto settings = a.wait([](const Look& l) { return l.shown("close-settings") && !l.shown("wait-layer"); }, "the settings");
    ASSERT_TRUE(settings) << a.report();
    a.click(*settings, "close-settings");
    ASSERT_TRUE(a.wait([](const Look& l) { return !l.shown("settings-page") && l.shown("host-list-page"); },
                       "the settings closed"))
        << a.report();
    ASSERT_TRUE(add_host(a, "dav-after")) << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(synced(a)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  // The removed device was not running: after its restart it reaches the
  // share again with the password its joined vault kept, learns it was
  // removed, and reads nothing that came after.
  {
    Program b(World::get(), "dav-b-removed", {.home = home_b});
    ASSERT_TRUE(opens_joined(b)) << b.report();
    auto page = open_settings_sync(b);
    ASSERT_TRUE(page) << b.report();
    if (page->shown("sync-now")) ASSERT_TRUE(click_on_page(b, "sync-now", "sync-settings")) << b.report();
    auto told = b.wait([](const Look& l) {
      return l.text("sync-target-state") == "This device was removed from the vault." && !l.shown("wait-layer");
    }, "this device removed", 60s);
    ASSERT_TRUE(told) << b.report();
    EXPECT_FALSE(told->shown("sync-now")) << "nothing more to sync";
    EXPECT_EQ(told->text("sync-error"), "") << "the share still let it in";
    // Its list still names the device that removed it, with the row's
    // buttons; a removal asked from here is refused and writes nothing.
    const auto before = share_bytes(server.root_dir());
    const std::string remover = told->shown("sync-device-this-0") ? "1" : "0";
    ASSERT_TRUE(click_on_page(b, "sync-remove-" + remover, "sync-settings")) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.shown("sync-remove-confirm"); }, "the removal question")) << b.report();
    ASSERT_TRUE(click_on_page(b, "sync-remove-confirm", "sync-settings")) << b.report();
    auto refused = b.wait([](const Look& l) { return !l.text("sync-error").empty() && !l.shown("wait-layer"); },
                          "the removal refused", 60s);
    ASSERT_TRUE(refused) << b.report();
    EXPECT_FALSE(refused->text("sync-message").ends_with("was removed from your vault.")) << b.report();
    EXPECT_FALSE(refused->shown("sync-results"));
    EXPECT_TRUE(share_bytes(server.root_dir()) == before) << "the removed device changed the shared vault";
    b.click(*refused, "close-settings");
    auto hosts = b.wait([&](const Look& l) { return l.shown("host-list-page") && lists(l, "dav-first"); }, "its hosts", 60s);
    ASSERT_TRUE(hosts) << b.report();
    EXPECT_FALSE(lists(*hosts, "dav-after"));
    EXPECT_EQ(b.quit(), 0);
  }
  // The remaining device still syncs, and the other stays removed in its list.
  {
    Program a(World::get(), "dav-a-after", {.home = home_a});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(synced(a)) << a.report();
    auto listed = a.wait([](const Look& l) { return l.shown("sync-device-this-0") && !l.shown("wait-layer"); },
                         "its list", 60s);
    ASSERT_TRUE(listed) << a.report();
    // The removed device is not listed again.
    EXPECT_FALSE(listed->shown("sync-device-1")) << "the removed device came back: " << listed->text("sync-device-meta-1");
    EXPECT_EQ(listed->text("sync-error"), "");
    EXPECT_EQ(a.quit(), 0);
  }
}

// A home that joined over WebDAV syncs again after a restart: the share's
// password has to live on in the joined vault, which opens by the keyring.
TEST_F(SyncJourney, AHomeThatJoinedOverWebDavSyncsAgainAfterARestart) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  std::string phrase;
  {
    Program a(World::get(), "dav-restart-a", {.home = home_a});
    ASSERT_TRUE(open_security(a)) << a.report();
    auto words = confirm_recovery_words(a);
    ASSERT_TRUE(words) << a.report();
    for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up."; }, "set up", 60s)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "dav-restart-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(connect_webdav(b, server)) << b.report();
    ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.text("sync-message") == "This device has joined your vault."; }, "joined", 90s))
        << b.report();
    EXPECT_EQ(b.quit(), 0);
  }
  Program b(World::get(), "dav-restart-b2", {.home = home_b});
  ASSERT_TRUE(opens_joined(b)) << b.report();
  ASSERT_TRUE(open_settings_sync(b)) << b.report();
  ASSERT_TRUE(click_on_page(b, "sync-now", "sync-settings")) << b.report();
  auto again = b.wait([](const Look& l) {
    return l.text("sync-target-state").starts_with("Last synced") || !l.text("sync-error").empty();
  }, "the sync after the restart", 60s);
  ASSERT_TRUE(again) << b.report();
  EXPECT_TRUE(again->text("sync-error").empty()) << again->text("sync-error");
}

TEST_F(SyncJourney, AServerThatShowsAnotherCertificateIsAskedAbout) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  ts::WebDavOptions o;
  o.https = true;
  o.password = "an app password";
  ts::WebDavServer first(o), second(o);
  // One address, the first server behind it, then the second.
  ts::TcpRelay relay(first.port());
  const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/";
  Program p(World::get(), "sync-changed");
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  ASSERT_TRUE(open_form(p, "sync.own_storage.webdav")) << p.report();
  ASSERT_TRUE(send_webdav(p, url, o.user, o.password)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-trust"); }, "the first question", 60s)) << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-trust", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up."; }, "connected", 60s))
      << p.report();

  relay.retarget(second.port());
  relay.cut();
  ASSERT_TRUE(click_on_page(p, "sync-now", "sync-settings")) << p.report();
  auto changed = p.wait([](const Look& l) { return l.shown("sync-accept-certificate"); }, "the changed certificate", 60s);
  ASSERT_TRUE(changed) << p.report();
  EXPECT_EQ(changed->text("sync-question-previous"), "Previously trusted");
  EXPECT_EQ(changed->text("sync-question-pinned"), pairs_of(first.certificate_sha256()));
  EXPECT_EQ(changed->text("sync-question-now"), "Fingerprint now");
  EXPECT_EQ(changed->text("sync-question-presented"), pairs_of(second.certificate_sha256()));
  // Accepting first, then the way out, side by side.
  EXPECT_LT(changed->find("sync-accept-certificate")->x, changed->find("sync-question-cancel")->x);
  EXPECT_EQ(changed->text("sync-question-cancel"), "Don't connect");
  EXPECT_TRUE(files_in(second.root_dir()).empty()) << "nothing sent to the other server";
  p.screenshot("sync-changed");
  // "Don't connect" closes the question; the target's line says why sync waits.
  ASSERT_TRUE(click_on_page(p, "sync-question-cancel", "sync-settings")) << p.report();
  auto declined = p.wait([](const Look& l) { return !l.shown("sync-question") && !l.shown("wait-layer"); },
                         "the question closed");
  ASSERT_TRUE(declined) << p.report();
  EXPECT_EQ(declined->text("sync-target-state"), "Not connected: the server's certificate changed.");
  EXPECT_TRUE(files_in(second.root_dir()).empty()) << "nothing sent to the other server";
  // Sync now asks again; trusting the new certificate connects with the app
  // password the target already had: no form, nothing typed.
  ASSERT_TRUE(click_on_page(p, "sync-now", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-accept-certificate"); }, "asked again", 60s)) << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-accept-certificate", "sync-settings")) << p.report();
  auto trusted = p.wait([&](const Look& l) {
    return l.text("sync-message") == "Sync is set up." && holds(files_in(second.root_dir()), "meta.json") &&
           !l.shown("wait-layer");
  }, "the second server trusted", 60s);
  ASSERT_TRUE(trusted) << p.report();
  EXPECT_FALSE(trusted->shown("sync-target-form")) << "no password asked again";
  EXPECT_TRUE(trusted->text("sync-error").empty()) << trusted->text("sync-error");
}

// `ssh-keygen -l` of the lines of a file, one fingerprint ("SHA256:...") per key.
std::vector<std::string> fingerprints_in(const fs::path& file) {
  auto r = ts::run({"ssh-keygen", "-l", "-f", file.string()});
  std::vector<std::string> out;
  std::istringstream lines(r.output);
  for (std::string bits, fp, rest; lines >> bits >> fp && std::getline(lines, rest);) out.push_back(fp);
  return out;
}

// A key made in this computer's TPM (swtpm), named by a host beside the key
// the account already takes: the sync page lists it as missing on that host,
// with its fingerprint; "Install now" signs in to the host with the other key
// and puts the TPM key into the account's authorized_keys. The host's line
// says "Added" and the key is no longer listed, since the host holds it now.
TEST_F(SyncJourney, ADeviceKeyMissingOnAHostIsInstalledFromTheSyncPage) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available(), "swtpm");
  ts::Swtpm tpm;
  InstallFarSide far("kvdevkeys");
  ProgramOptions options;
  options.env = tpm.env();
  Program p(World::get(), "sync-device-keys", options);

  auto shell = p.wait([](const Look& l) { return l.shown("nav-keys") && !l.shown("lock-screen"); }, "the workspace", 60s);
  ASSERT_TRUE(shell) << p.report();
  p.click(*shell, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  // The account already lets this vault's own key in.
  auto soft = make_key(p, *page, "sign-in");
  ASSERT_TRUE(soft) << p.report();
  p.click(*soft, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string soft_line = trimmed(clipboard());
  ASSERT_EQ(soft_line.rfind("ssh-ed25519 ", 0), 0u) << soft_line;
  fs::create_directories(far.user.home / ".ssh");
  ASSERT_EQ(::chown((far.user.home / ".ssh").c_str(), far.user.uid, far.user.gid), 0);
  fs::permissions(far.user.home / ".ssh", fs::perms::owner_all);
  ts::write_file_atomic(far.authorized(), soft_line + "\n", 0600, int(far.user.uid), int(far.user.gid));

  auto in_tpm = [&](const Look& form) -> std::optional<Look> {
    p.click(form, "key-where-tpm");
    return p.wait([](const Look& l) { return l.shown("key-tpm-use-pin") && !l.shown("key-type-0"); }, "the TPM choice");
  };
  auto made = make_key(p, *page, "desk tpm", in_tpm);
  ASSERT_TRUE(made) << p.report();
  std::istringstream listing(made->text("key-detail-fingerprint"));
  std::string bits, tpm_fingerprint;
  listing >> bits >> tpm_fingerprint;
  ASSERT_EQ(tpm_fingerprint.rfind("SHA256:", 0), 0u) << made->text("key-detail-fingerprint");

  // The host names both keys; its first connection trusts its host key.
  auto hosts = p.look();
  ASSERT_TRUE(hosts);
  p.click(*hosts, "hosts");
  auto start = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("add-host"); }, "the host list");
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"host-name", "far-keys"}, {"host-address", "127.0.0.1"}, {"host-user", far.user.name},
           {"host-port", std::to_string(far.sshd->port())}}) {
    p.click(*editor, field);
    p.type(text);
  }
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in chooser");
  ASSERT_TRUE(chooser) << p.report();
  p.click(*chooser, "use-key");
  // Both keys named, the one the account takes first: each found by the chooser's search.
  for (const std::string name : {"sign-in", "desk tpm"}) {
    auto search = p.wait([](const Look& l) { return l.shown("key-search"); }, "the key search");
    ASSERT_TRUE(search) << p.report();
    p.click(*search, "key-search");
    p.key("ctrl+a");
    p.type(name);
    auto alone = [](const Look& l) -> const Item* {
      std::vector<const Item*> out;
      for (const auto* it : l.starting("host-key-"))
        if (it->visible && is_id(it->name.substr(std::string("host-key-").size()))) out.push_back(it);
      return out.size() == 1 ? out.front() : nullptr;
    };
    auto offered = p.wait([&](const Look& l) { return alone(l) != nullptr; }, "the key alone offered: " + name);
    ASSERT_TRUE(offered) << p.report();
    p.click(*alone(*offered));
  }
  auto closed = p.wait([](const Look& l) { return l.shown("choose-sign-in"); }, "the sign-in row");
  ASSERT_TRUE(closed) << p.report();
  p.click(*closed, "choose-sign-in");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("save-connect") && !l.shown("host-keys-auto"); }, "the keys chosen"))
      << p.report();
  RemoteUser unused;  // the steps' own user; this host's account is far's
  HostSteps steps{p, unused};
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  ASSERT_EQ(fingerprints_in(far.authorized()).size(), 1u);

  auto sync = open_settings_sync(p);
  ASSERT_TRUE(sync) << p.report();
  auto listed = p.wait([](const Look& l) { return l.shown("sync-device-key-0"); }, "the device key listed", 60s);
  ASSERT_TRUE(listed) << p.report();
  const auto line = listed->text("sync-device-key-text-0");
  EXPECT_EQ(line.rfind("The key of ", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(" is missing on 1 host.")) << line;
  EXPECT_EQ(listed->text("sync-device-key-fingerprint-0"), tpm_fingerprint);
  EXPECT_EQ(listed->text("sync-device-key-how-0"), "Install the device's key on these hosts with a connected session.");
  EXPECT_FALSE(listed->shown("sync-device-key-1"));

  ASSERT_TRUE(click_on_page(p, "sync-install-key-0", "sync-settings")) << p.report();
  auto installed = p.wait([](const Look& l) {
    return l.text("sync-installed-key-host-0") == "far-keys \u00b7 Added" && !l.shown("sync-device-key-0") &&
           !l.shown("wait-layer");
  }, "the key added and no longer listed", 90s);
  ASSERT_TRUE(installed) << p.report();
  EXPECT_EQ(installed->text("sync-error"), "");
  // The far side: the account's file holds the vault's key and now the TPM key.
  const auto on_host = fingerprints_in(far.authorized());
  ASSERT_EQ(on_host.size(), 2u);
  EXPECT_EQ(on_host[1], tpm_fingerprint);
  EXPECT_EQ(p.qml_warnings(), "");
}

// The names of the host list's rows, top to bottom.
std::vector<std::string> host_names(const Look& l) {
  std::vector<std::string> out;
  for (const auto* i : l.starting("host-name-"))
    if (i->visible) out.push_back(i->text);
  return out;
}

// Two homes on one WebDAV share each rename the same host while the server
// is stopped (their Sync now says the storage cannot be reached); once the
// server is back, each syncs, the first once more, and both list the host
// once under the same name, one of the two given: the first's list shows the
// name it took from the second right after its Sync now.
TEST_F(SyncJourney, BothHomesEditAHostWhileTheServerIsStoppedAndAgreeOnceItIsBack) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  RemoteUser far;
  auto sync_now = [](Program& p) -> std::optional<Look> {
    if (!click_on_page(p, "sync-now", "sync-settings")) return std::nullopt;
    return p.wait([](const Look& l) {
      return (l.text("sync-target-state").starts_with("Last synced") || !l.text("sync-error").empty()) && !l.shown("wait-layer");
    }, "the run's outcome", 60s);
  };
  // From the settings or the workspace to the host list, once it shows hosts.
  auto host_list = [](Program& p) -> std::optional<Look> {
    auto at = p.wait([](const Look& l) {
      return (l.shown("close-settings") || l.shown("hosts")) && !l.shown("wait-layer") && !l.shown("lock-screen") &&
             !l.shown("unlock-vault-dialog");
    }, "the settings or the workspace", 60s);
    if (!at) return std::nullopt;
    p.click(*at, at->shown("close-settings") ? "close-settings" : "hosts");
    return p.wait([](const Look& l) { return l.shown("host-list-page") && first_row_button(l, "edit-"); }, "the host list", 60s);
  };
  auto rename = [&](Program& p, const std::string& name) -> bool {
    auto list = host_list(p);
    if (!list) return false;
    p.click(*first_row_button(*list, "edit-"));
    auto editor = p.wait([](const Look& l) { return l.shown("host-name") && l.shown("save"); }, "the host's editor");
    if (!editor) return false;
    p.click(*editor, "host-name");
    p.key("ctrl+a");
    p.type(name);
    auto typed = p.wait([&](const Look& l) { return l.text("host-name") == name; }, "the new name typed");
    if (!typed) return false;
    p.click(*typed, "save");
    return p.wait([&](const Look& l) { return l.shown("host-list-page") && host_names(l) == std::vector<std::string>{name}; },
                  "saved under the new name").has_value();
  };
  auto offline_edit = [&](Program& p, const std::string& name) {
    EXPECT_TRUE(rename(p, name)) << p.report();
    ASSERT_TRUE(open_settings_sync(p)) << p.report();
    auto refused = sync_now(p);
    ASSERT_TRUE(refused) << p.report();
    EXPECT_EQ(refused->text("sync-error"), "The sync storage cannot be reached right now.");
  };

  std::string phrase;
  {
    Program a(World::get(), "dav-edit-a", {.home = home_a});
    ASSERT_TRUE(open_security(a)) << a.report();
    auto words = confirm_recovery_words(a);
    ASSERT_TRUE(words) << a.report();
    for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up."; }, "set up", 60s)) << a.report();
    auto settings = a.wait([](const Look& l) { return l.shown("close-settings"); }, "the settings");
    ASSERT_TRUE(settings) << a.report();
    a.click(*settings, "close-settings");
    HostSteps steps{a, far};
    ASSERT_TRUE(steps.add_host("shared-host", World::get().sshd().port(), false)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("saved-hosts-title") == "shared-host saved"; }, "saved"))
        << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    auto first = sync_now(a);
    ASSERT_TRUE(first && first->text("sync-error").empty()) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "dav-edit-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(connect_webdav(b, server)) << b.report();
    ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.text("sync-message") == "This device has joined your vault."; }, "joined", 90s))
        << b.report();
    EXPECT_EQ(b.quit(), 0);
  }

  server.stop();
  {
    Program a(World::get(), "dav-edit-a-offline", {.home = home_a});
    offline_edit(a, "edited-on-a");
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "dav-edit-b-offline", {.home = home_b});
    ASSERT_TRUE(opens_joined(b)) << b.report();
    offline_edit(b, "edited-on-b");
    EXPECT_EQ(b.quit(), 0);
  }

  server.start_again();
  std::vector<std::string> on_a, on_b;
  {
    Program a(World::get(), "dav-edit-a-back", {.home = home_a});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    auto run = sync_now(a);
    ASSERT_TRUE(run && run->text("sync-error").empty()) << a.report() << server.log();
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "dav-edit-b-back", {.home = home_b});
    ASSERT_TRUE(opens_joined(b)) << b.report();
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    auto run = sync_now(b);
    ASSERT_TRUE(run && run->text("sync-error").empty()) << b.report() << server.log();
    auto list = host_list(b);
    ASSERT_TRUE(list) << b.report();
    on_b = host_names(*list);
    EXPECT_EQ(b.quit(), 0);
  }
  {
    Program a(World::get(), "dav-edit-a-agrees", {.home = home_a});
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    auto run = sync_now(a);
    ASSERT_TRUE(run && run->text("sync-error").empty()) << a.report();
    auto list = host_list(a);
    ASSERT_TRUE(list) << a.report();
    on_a = host_names(*list);
    EXPECT_EQ(a.quit(), 0);
  }
  ASSERT_EQ(on_a.size(), 1u) << "one host, not a copy per edit";
  EXPECT_EQ(on_a, on_b) << "the two vaults agree";
  EXPECT_TRUE(on_a[0] == "edited-on-a" || on_a[0] == "edited-on-b") << on_a[0];
}

// The settings' section rows switch between the security and the sync page
// and back, each page loaded in turn: the frame warns of nothing.
TEST_F(SyncJourney, SwitchingBetweenSecurityAndSyncBySectionRowsWarnsNothing) {
  Program p(World::get(), "sync-switch");
  ASSERT_TRUE(open_security(p)) << p.report();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(open_sync(p)) << p.report();
    auto s = p.wait([](const Look& l) { return l.shown("settings.nav.security") && !l.shown("wait-layer"); }, "the rows");
    ASSERT_TRUE(s) << p.report();
    p.click(*s, "settings.nav.security");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("security-settings") && !l.shown("sync-settings") && !l.shown("wait-layer"); },
                       "the security page again"))
        << p.report();
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// The member's answer to a link, put on a WebDAV share as the member's own
// program would: made beside it, then sent by PUT into the share's devices
// folder. The six digits the member shows; nothing when a step failed
// (`why` says which).
std::optional<std::string> answer_over_webdav(const Home& member, const std::string& phrase, const std::string& link,
                                              const ts::WebDavServer& server, std::string& why) {
  ts::TempDir made("korvane-sync-answer");
  auto answer = ts::run_stdout({KORVANE_SYNC_SPONSOR, data_dir_of(member).string(), made.path().string()},
                               link + "\n" + phrase + "\n");
  if (answer.status != 0) {
    why = answer.output + answer.errors;
    return std::nullopt;
  }
  const auto files = files_in(made.path() / "korvane-vault/v1/devices");
  if (files.size() != 1u) {
    why = "the answer's file";
    return std::nullopt;
  }
  const std::string devices = server.url() + "korvane-vault/v1/devices/";
  auto mkcol = server.curl_args();
  mkcol.insert(mkcol.end(), {"-o", "/dev/null", "-X", "MKCOL", devices});
  ts::run(mkcol);  // 405 once the folder is there
  auto put = server.curl_args();
  put.insert(put.end(), {"--fail", "-T", (made.path() / "korvane-vault/v1/devices" / files[0]).string(), devices + files[0]});
  auto sent = ts::run(put);
  if (sent.status != 0) {
    why = "PUT: " + sent.output + server.log();
    return std::nullopt;
  }
  return answer.output.substr(0, 6);
}

// The first home on a WebDAV share over HTTPS, holding a host; the second
// joins by its link, the QR code read off its screen and answered from the
// first home's vault through the share, both showing the same six digits; it
// lists that host at once. Then both programs run side by side: a host the
// first adds and syncs appears in the second's host list after its Sync now.
TEST_F(SyncJourney, ALinkJoinOverWebDavThenAHostAddedOnTheFirstReachesTheSecondAtItsSyncNow) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  const auto zbarimg = ts::find_program("zbarimg");
  KORVANE_REQUIRE_PEER(zbarimg.has_value(), "zbarimg (zbar-tools)");
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_SYNC_SPONSOR), "the member's side of a link");
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  RemoteUser far;
  auto lists = [](const Look& l, const std::string& name) {
    return std::ranges::any_of(l.starting("host-name-"), [&](const Item* i) { return i->text == name; });
  };
  auto synced = [](Program& p) {
    if (!click_on_page(p, "sync-now", "sync-settings")) return false;
    return p.wait([](const Look& l) {
      return l.text("sync-target-state").starts_with("Last synced") && l.text("sync-error").empty() && !l.shown("wait-layer");
    }, "synced", 60s).has_value();
  };
  auto add_host = [&](Program& p, const std::string& name) {
    HostSteps steps{p, far};
    if (!steps.add_host(name, World::get().sshd().port(), false)) return false;
    return p.wait([&](const Look& l) { return l.text("saved-hosts-title") == name + " saved"; }, name + " saved").has_value();
  };
  std::string phrase;
  {
    Program a(World::get(), "dav-link-a", {.home = home_a});
    ASSERT_TRUE(open_security(a)) << a.report();
    auto words = confirm_recovery_words(a);
    ASSERT_TRUE(words) << a.report();
    for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up." && l.shown("close-settings"); },
                       "set up", 60s))
        << a.report() << server.log();
    a.click(*a.look(), "close-settings");
    ASSERT_TRUE(add_host(a, "dav-link-first")) << a.report();
    ASSERT_TRUE(open_settings_sync(a)) << a.report();
    ASSERT_TRUE(synced(a)) << a.report();
    EXPECT_EQ(a.quit(), 0);
  }
  Program b(World::get(), "dav-link-b", {.home = home_b});
  ASSERT_TRUE(open_settings_sync(b)) << b.report();
  ASSERT_TRUE(connect_webdav(b, server)) << b.report();
  ASSERT_TRUE(b.wait([](const Look& l) { return l.shown("sync-join") && l.shown("sync-show-code"); }, "the join panel", 60s))
      << b.report();
  ASSERT_TRUE(click_on_page(b, "sync-show-code", "sync-settings")) << b.report();
  auto shown = b.wait([](const Look& l) {
    return l.shown("sync-qr") && l.shown("sync-join-waiting") && l.text("sync-join-link").starts_with("KORVANE-ENROLL:1:");
  }, "the code shown", 60s);
  ASSERT_TRUE(shown) << b.report();
  auto read = ts::run_stdout({zbarimg->string(), "--quiet", "--raw", b.screenshot("dav-link-code").string()});
  ASSERT_EQ(read.status, 0) << read.output << read.errors;
  std::string link = read.output;
  while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
  ASSERT_EQ(link, shown->text("sync-join-link"));
  std::string why;
  const auto digits = answer_over_webdav(*home_a, phrase, link, server, why);
  ASSERT_TRUE(digits) << why;
  auto verify = b.wait([](const Look& l) { return l.shown("sync-join-check") && l.shown("sync-codes-match"); },
                       "the member's answer over the share", 60s);
  ASSERT_TRUE(verify) << b.report() << server.log();
  EXPECT_EQ(verify->text("sync-join-check"), digits->substr(0, 3) + " " + digits->substr(3)) << "the same six digits";
  EXPECT_FALSE(verify->shown("sync-link-local-password"));
  ASSERT_TRUE(click_on_page(b, "sync-codes-match", "sync-settings")) << b.report();
  auto joined = b.wait([&](const Look& l) {
    return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1") &&
           lists(l, "dav-link-first");
  }, "joined by the link with the first home's host", 90s);
  ASSERT_TRUE(joined) << b.report() << server.log();
  EXPECT_EQ(joined->text("sync-target-title"), "Sync via your WebDAV");
  EXPECT_TRUE(joined->text("sync-error").empty()) << joined->text("sync-error");

  // The first home again, its window beside the second's.
  Program a(World::get(), "dav-link-a-again", {.home = home_a});
  ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("sidebar-settings") && !l.shown("lock-screen"); }, "the workspace", 60s))
      << a.report();
  a.to_front();
  ASSERT_TRUE(add_host(a, "added-on-a")) << a.report();
  ASSERT_TRUE(open_settings_sync(a)) << a.report();
  ASSERT_TRUE(synced(a)) << a.report();
  auto two = a.wait([](const Look& l) { return l.shown("sync-device-1") && !l.shown("wait-layer"); }, "the linked device listed");
  EXPECT_TRUE(two) << a.report();

  b.to_front();
  ASSERT_TRUE(synced(b)) << b.report();
  auto settings = b.wait([](const Look& l) { return l.shown("close-settings") && !l.shown("wait-layer"); }, "the settings");
  ASSERT_TRUE(settings) << b.report();
  b.click(*settings, "close-settings");
  auto hosts = b.wait([&](const Look& l) {
    return l.shown("host-list-page") && lists(l, "added-on-a") && lists(l, "dav-link-first");
  }, "the host added on the first home", 30s);
  ASSERT_TRUE(hosts) << b.report();
  b.screenshot("dav-link-host-arrived");
  EXPECT_TRUE(b.qml_warnings().empty()) << b.qml_warnings();
  EXPECT_TRUE(a.qml_warnings().empty()) << a.qml_warnings();
  EXPECT_EQ(b.quit(), 0);
  a.to_front();
  EXPECT_EQ(a.quit(), 0);
}

// An empty folder set as the target before the recovery words were
// confirmed: the connect is refused and the page asks for the words first
// (Cancel, then "Show recovery key"); the folder gets no vault and no target
// is set. Cancelled, then asked again, its button opens the security
// settings where the words are shown and confirmed; after that the same
// folder is set up and filled.
TEST_F(SyncJourney, AnEmptyFolderSetBeforeTheRecoveryWordsAreConfirmedAsksForThemFirst) {
  ts::TempDir share("korvane-sync-share");
  Program p(World::get(), "sync-words-first");
  ASSERT_TRUE(open_settings_sync(p)) << p.report();
  auto asked = [&](const char* what) {
    return p.wait([](const Look& l) {
      return l.shown("sync-question") && l.shown("sync-recovery-first") && !l.shown("wait-layer");
    }, what, 60s);
  };
  ASSERT_TRUE(send_folder(p, share.path())) << p.report();
  auto question = asked("the recovery words asked for first");
  ASSERT_TRUE(question) << p.report();
  EXPECT_EQ(question->text("sync-question-title"), "Recovery key");
  EXPECT_EQ(question->text("sync-question-body"), "Write down your recovery words before you set up sync.");
  EXPECT_EQ(question->text("sync-recovery-first"), "Show recovery key");
  EXPECT_EQ(question->text("sync-question-cancel"), "Cancel");
  EXPECT_LT(question->find("sync-question-cancel")->x, question->find("sync-recovery-first")->x) << "Cancel first";
  EXPECT_TRUE(question->text("sync-error").empty()) << question->text("sync-error");
  EXPECT_FALSE(question->shown("sync-target")) << "no target set";
  EXPECT_TRUE(files_in(share.path()).empty()) << "nothing written to the folder";
  p.screenshot("sync-words-first");

  ASSERT_TRUE(click_on_page(p, "sync-question-cancel", "sync-settings")) << p.report();
  auto cancelled = p.wait([](const Look& l) { return !l.shown("sync-question") && !l.shown("wait-layer"); }, "the question gone");
  ASSERT_TRUE(cancelled) << p.report();
  EXPECT_FALSE(cancelled->shown("sync-target"));
  EXPECT_TRUE(cancelled->shown("sync-target-form")) << "the form stays as it was filled";
  EXPECT_TRUE(files_in(share.path()).empty());

  ASSERT_TRUE(click_on_page(p, "sync-connect", "sync-settings")) << p.report();
  ASSERT_TRUE(asked("asked again")) << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-recovery-first", "sync-settings")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) {
    return l.shown("security-settings") && l.shown("vault-protection-mode") && !l.shown("sync-settings") && !l.shown("wait-layer");
  }, "the security settings")) << p.report();
  // Confirmed there, the page comes back by itself and sets the folder it
  // was setting: nothing typed or clicked after the last word.
  const auto set_up = [&](const Look& l) {
    return l.shown("sync-settings") && !l.shown("security-settings") && l.text("sync-message") == "Sync is set up." &&
           l.shown("sync-target") && !l.shown("sync-question") && !l.shown("wait-layer") &&
           holds(files_in(share.path()), "meta.json");
  };
  ASSERT_TRUE(confirm_recovery_words(p, set_up)) << p.report();
  auto synced = p.look();
  ASSERT_TRUE(synced && set_up(*synced)) << p.report();
  EXPECT_EQ(synced->text("sync-target-location"), share.path().string());
  EXPECT_FALSE(synced->shown("sync-target-form"));
  EXPECT_TRUE(synced->text("sync-error").empty()) << synced->text("sync-error");
  p.screenshot("sync-words-first-set");
  // It stays this vault's target: the security settings say the words are
  // confirmed, and the page opened again shows the folder.
  p.click(*synced, "settings.nav.security");
  ASSERT_TRUE(p.wait([](const Look& l) {
    return l.text("vault-backup-status") == "Recovery words confirmed" && !l.shown("sync-settings");
  }, "the words confirmed")) << p.report();
  ASSERT_TRUE(open_sync(p)) << p.report();
  auto again = p.wait([&](const Look& l) {
    return l.text("sync-target-location") == share.path().string() && !l.shown("sync-question") && !l.shown("wait-layer");
  }, "the folder still the target");
  ASSERT_TRUE(again) << p.report();
  EXPECT_TRUE(p.qml_warnings().empty()) << p.qml_warnings();
  EXPECT_EQ(p.quit(), 0);
}

// A second home that already holds a host of its own joins through the
// folder: it is asked whether to merge. Declining ends the join and keeps its
// own vault; joining again and merging brings its host into the shared
// vault, where the first home finds it after its Sync now.
TEST_F(SyncJourney, AHomeWithItsOwnHostIsAskedToMergeAndItsHostReachesTheFirst) {
  ts::TempDir share("korvane-sync-share");
  std::string phrase;
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  ASSERT_TRUE(first_home_syncs(home_a, "sync-merge-a", share.path(), phrase));
  RemoteUser far;
  auto lists = [](const Look& l, const std::string& name) {
    return std::ranges::any_of(l.starting("host-name-"), [&](const Item* i) { return i->text == name; });
  };
  auto asked = [&](Program& p) -> std::optional<Look> {
    if (!join_by_words(p, phrase)) return std::nullopt;
    return p.wait([](const Look& l) { return l.shown("sync-merge") && !l.shown("wait-layer"); }, "the merge question", 90s);
  };
  {
    Program b(World::get(), "sync-merge-b", {.home = home_b});
    HostSteps steps{b, far};
    ASSERT_TRUE(steps.add_host("b-own", World::get().sshd().port(), false)) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.text("saved-hosts-title") == "b-own saved"; }, "saved")) << b.report();
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(send_folder(b, share.path())) << b.report();
    auto question = asked(b);
    ASSERT_TRUE(question) << b.report();
    EXPECT_EQ(question->text("sync-question-title"), "Merge the two vaults?");
    EXPECT_EQ(question->text("sync-question-body"), "Both devices hold data. Merge them into one vault; nothing is deleted.");
    EXPECT_LT(question->find("sync-merge-cancel")->x, question->find("sync-merge")->x) << "Cancel, then Merge";
    // Declined: no join, the device's own vault as it was.
    ASSERT_TRUE(click_on_page(b, "sync-merge-cancel", "sync-settings")) << b.report();
    auto declined = b.wait([](const Look& l) {
      return !l.shown("sync-question") && !l.shown("sync-join-secret-input") && !l.shown("wait-layer");
    }, "the join ended", 60s);
    ASSERT_TRUE(declined) << b.report();
    EXPECT_NE(declined->text("sync-message"), "This device has joined your vault.");
    EXPECT_FALSE(declined->shown("sync-device-1")) << "no second device: not joined";
    // The folder stays the target: connected again from its form, it asks again; merged this time.
    ASSERT_TRUE(click_on_page(b, "sync-change-target", "sync-settings")) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.shown("sync-target-form"); }, "the target form")) << b.report();
    ASSERT_TRUE(click_on_page(b, "sync.own_storage.folder", "sync-settings")) << b.report();
    ASSERT_TRUE(focus_on_page(b, "sync-folder-path-input", "sync-settings")) << b.report();
    b.key("ctrl+a");
    b.type(share.path().string());
    ASSERT_TRUE(click_on_page(b, "sync-connect", "sync-settings")) << b.report();
    question = asked(b);
    ASSERT_TRUE(question) << b.report();
    ASSERT_TRUE(click_on_page(b, "sync-merge", "sync-settings")) << b.report();
    auto joined = b.wait([&](const Look& l) {
      return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1") && lists(l, "b-own");
    }, "joined with its own host merged in", 90s);
    ASSERT_TRUE(joined) << b.report();
    EXPECT_TRUE(joined->text("sync-error").empty()) << joined->text("sync-error");
    ASSERT_TRUE(click_on_page(b, "sync-now", "sync-settings")) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                       "synced", 60s))
        << b.report();
    EXPECT_TRUE(b.qml_warnings().empty()) << b.qml_warnings();
    EXPECT_EQ(b.quit(), 0);
  }
  // The far side: the first home lists the merged host after its Sync now.
  Program a(World::get(), "sync-merge-a2", {.home = home_a});
  ASSERT_TRUE(open_settings_sync(a)) << a.report();
  ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
  auto settings = a.wait([](const Look& l) {
    return l.text("sync-target-state").starts_with("Last synced") && l.shown("sync-device-1") && !l.shown("wait-layer");
  }, "synced with both devices", 60s);
  ASSERT_TRUE(settings) << a.report();
  a.click(*settings, "close-settings");
  ASSERT_TRUE(a.wait([&](const Look& l) { return l.shown("host-list-page") && lists(l, "b-own"); }, "the merged host", 30s))
      << a.report();
  EXPECT_EQ(a.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
