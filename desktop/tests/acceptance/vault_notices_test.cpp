// The vault telling the user what happened to it: what an open of a damaged
// vault found, one notice per finding after the unlock; and another copy of
// the program taking the vault while this one has it open, with the change
// that could not be saved kept until the other copy has let go and the user
// retries.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"

namespace korvane::acceptance {
namespace {

class WithWorld : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};
using VaultReport = WithWorld;
using VaultLock = WithWorld;

// The vault folder under the run's data folder: the one holding a LOCK.
std::optional<fs::path> vault_folder(const fs::path& home) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home / ".local/share", ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->path().filename() == "LOCK" && it->path().parent_path().parent_path().filename() == "vault")
      return it->path().parent_path();
  return std::nullopt;
}

constexpr const char* kRecoveryDamaged =
    "The recovery part of the vault's unlock file is damaged: your recovery words no longer open this vault. The way "
    "you unlocked just now still works.";
constexpr const char* kRecoveryRenewed =
    "New recovery words were made in their place. Write them down: Settings \u2192 Security \u2192 \"Show recovery "
    "key\".";

bool lists(const Look& l, const std::string& name) {
  for (const auto& i : l.items)
    if (i.text == name && i.within("host-list")) return true;
  return false;
}

// A vault with web-1 saved last, then its newest journal entry removed and
// one bit of its recovery wrap flipped: the next open tells three findings.
std::shared_ptr<Home> damaged_home(RemoteUser& far, const std::string& tag) {
  const int port = World::get().sshd().port();
  std::shared_ptr<Home> home;
  {
    Program p(World::get(), tag);
    HostSteps steps{p, far};
    EXPECT_TRUE(steps.add_host("web-1", port, false)) << p.report();
    EXPECT_TRUE(p.wait([](const Look& l) { return l.shown("saved-hosts-notice"); }, "web-1 saved")) << p.report();
    EXPECT_FALSE(p.look()->shown("vault-notices"));  // a sound vault tells nothing
    home = p.home();
    EXPECT_EQ(p.quit(), 0) << p.report();
  }
  auto dir = vault_folder(home->path());
  if (!dir) return nullptr;
  // The newest journal entry gone, and one bit of the recovery wrap flipped.
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(*dir / "journal")) entries.push_back(e.path());
  if (entries.empty()) return nullptr;
  std::sort(entries.begin(), entries.end());
  fs::remove(entries.back());
  auto unlock = nlohmann::ordered_json::parse(ts::read_file(*dir / "unlock.json"));
  auto& ct = unlock["lmk_recovery_wrap"]["ct"];
  ct[0] = ct[0].get<int>() ^ 1;
  ts::write_file_atomic(*dir / "unlock.json", unlock.dump(), 0600);
  return home;
}

TEST_F(VaultReport, LostNewestChangeAndDamagedRecoveryWrapAreTold) {
  RemoteUser far;
  auto home = damaged_home(far, "vaultreport");
  ASSERT_TRUE(home);
  Program again(World::get(), "vaultreport-again", {.home = home});
  auto told = again.wait([](const Look& l) { return l.shown("vault-notice-2"); }, "three vault notices");
  ASSERT_TRUE(told) << again.report();
  EXPECT_EQ(told->text("vault-notice-text-0"),
            "The newest change saved on this device is missing from the vault folder. The vault opened as it was "
            "before it.");
  EXPECT_EQ(told->text("vault-notice-text-1"), kRecoveryDamaged);
  EXPECT_EQ(told->text("vault-notice-text-2"), kRecoveryRenewed);
  EXPECT_FALSE(told->shown("vault-notice-3"));
  // web-1's save was that newest change: the vault is as before it.
  EXPECT_FALSE(lists(*told, "web-1"));
  again.screenshot("vault-notices");
  again.click(*told, "vault-notice-dismiss-0");
  auto two = again.wait([](const Look& l) { return !l.shown("vault-notice-2") && l.shown("vault-notice-1"); },
                        "two notices left");
  ASSERT_TRUE(two) << again.report();
  EXPECT_TRUE(two->text("vault-notice-text-0").starts_with("The recovery part"));
  again.click(*two, "vault-notice-dismiss-0");
  auto one = again.wait([](const Look& l) { return !l.shown("vault-notice-1") && l.shown("vault-notice-0"); },
                        "one notice left");
  ASSERT_TRUE(one) << again.report();
  EXPECT_TRUE(one->text("vault-notice-text-0").starts_with("New recovery words"));
  again.click(*one, "vault-notice-dismiss-0");
  ASSERT_TRUE(again.wait([](const Look& l) { return !l.shown("vault-notices"); }, "no notice left")) << again.report();
  EXPECT_EQ(again.qml_warnings(), "");
}

// The findings told in English and the language switched while they stand:
// each line and its button are read in German.
TEST_F(VaultReport, TheFindingsShownFollowASwitchOfTheLanguage) {
  RemoteUser far;
  auto home = damaged_home(far, "vaultreport-lang");
  ASSERT_TRUE(home);
  Program again(World::get(), "vaultreport-lang-again", {.home = home});
  auto told = again.wait([](const Look& l) { return l.shown("vault-notice-2"); }, "three vault notices");
  ASSERT_TRUE(told) << again.report();
  ASSERT_EQ(told->text("vault-notice-text-1"), kRecoveryDamaged);
  ASSERT_TRUE(to_german(again)) << again.report();
  auto german = again.wait([](const Look& l) { return l.shown("vault-notice-2") && l.text("sidebar-settings") == "Einstellungen"; },
                           "the notices in German");
  ASSERT_TRUE(german) << again.report();
  again.screenshot("vault-notices-de");
  EXPECT_EQ(german->text("vault-notice-text-0"),
            "Die neueste auf diesem Gerät gespeicherte Änderung fehlt im Tresorordner. Der Tresor wurde im Stand davor "
            "geöffnet.");
  EXPECT_TRUE(german->text("vault-notice-text-1").starts_with("Der Wiederherstellungsteil der Entsperrdatei"))
      << german->text("vault-notice-text-1");
  EXPECT_EQ(german->text("vault-notice-dismiss-0"), "Ausblenden");
  EXPECT_EQ(again.qml_warnings(), "");
}

// A byte of the recovery wrap out of range (what a failing disk or an editor
// leaves): the vault still opens with the password, tells that the old words
// are dead and offers new ones, keeping the damaged file aside. The new words
// are the ones the security page shows and checks, and they open the vault at
// the next start in place of the password.
TEST_F(VaultReport, DamagedRecoveryWrapOpensAndItsNewWordsOpenTheVault) {
  auto home = std::make_shared<Home>();
  const std::string password = "a vault password long enough";
  {
    Program p(World::get(), "recoverywrap", {.home = home});
    ASSERT_TRUE(open_security(p)) << p.report();
    ASSERT_TRUE(save_vault_password(p, password)) << p.report();
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  auto dir = vault_folder(home->path());
  ASSERT_TRUE(dir);
  auto unlock = nlohmann::ordered_json::parse(ts::read_file(*dir / "unlock.json"));
  auto& enc = unlock["lmk_recovery_wrap"]["enc"];
  enc[0] = enc[0].get<int>() + 256;
  const std::string damaged = unlock.dump();
  ts::write_file_atomic(*dir / "unlock.json", damaged, 0600);

  std::vector<std::string> words;
  {
    Program p(World::get(), "recoverywrap-damaged", {.home = home});
    auto ask = p.wait([](const Look& l) { return l.shown("unlock-vault-dialog") && l.focused("vault-password-0"); },
                      "the password asked at the start", 60s);
    ASSERT_TRUE(ask) << p.report();
    p.type(password + "\n");
    auto told = p.wait([](const Look& l) { return l.shown("vault-notice-1") && !l.shown("lock-screen"); },
                       "the vault open with two notices", 60s);
    ASSERT_TRUE(told) << p.report();
    EXPECT_EQ(told->text("vault-notice-text-0"), kRecoveryDamaged);
    EXPECT_EQ(told->text("vault-notice-text-1"), kRecoveryRenewed);
    EXPECT_FALSE(told->shown("vault-notice-2"));
    p.screenshot("recovery-wrap-damaged");
    // The damaged bytes, kept aside as they were.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(*dir))
      if (e.path().filename().string().starts_with("unlock.json.damaged-")) {
        ++aside;
        EXPECT_EQ(ts::read_file(e.path()), damaged);
      }
    EXPECT_EQ(aside, 1);

    auto page = open_security(p);
    ASSERT_TRUE(page) << p.report();
    EXPECT_EQ(page->text("vault-backup-status"), "Not written down yet");
    auto confirmed = confirm_recovery_words(p);
    ASSERT_TRUE(confirmed) << p.report();
    words = *confirmed;
    EXPECT_EQ(p.qml_warnings(), "");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }

  // The words confirmed open the vault instead of the password.
  Program p(World::get(), "recoverywrap-words", {.home = home});
  auto ask = p.wait([](const Look& l) { return l.shown("vault-dialog-recovery") && l.focused("vault-password-0"); },
                    "the password asked, with the recovery words offered", 60s);
  ASSERT_TRUE(ask) << p.report();
  p.click(*ask, "vault-dialog-recovery");
  auto card = p.wait([](const Look& l) { return l.shown("recovery-vault-dialog") && l.find("vault-password-0"); },
                     "the recovery words asked");
  ASSERT_TRUE(card) << p.report();
  p.click(*card->find("vault-password-0"));
  std::string phrase;
  for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
  p.type(phrase + "\n");
  auto open = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("lock-screen"); },
                     "the workspace opened by the words", 60s);
  ASSERT_TRUE(open) << p.report();
  EXPECT_FALSE(open->shown("vault-notices"));
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(VaultLock, AnotherCopyTakesTheVaultAndTheChangeWaitsForTheRetry) {
  RemoteUser far;
  Program p(World::get(), "vaultlock");
  HostSteps steps{p, far};
  const int port = World::get().sshd().port();
  ASSERT_TRUE(steps.add_host("web-1", port, false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("saved-hosts-notice"); }, "web-1 saved")) << p.report();
  auto dir = vault_folder(p.home()->path());
  ASSERT_TRUE(dir) << p.report();

  // What a second copy does once the LOCK is gone: makes a new one and holds it.
  ASSERT_TRUE(fs::remove(*dir / "LOCK"));
  int other = ::open((*dir / "LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const auto journal_before = std::distance(fs::directory_iterator(*dir / "journal"), fs::directory_iterator());

  ASSERT_TRUE(steps.add_host("web-2", port, false)) << p.report();
  auto told = p.wait([](const Look& l) { return l.shown("vault-lock-notice"); }, "the taken-vault notice");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("vault-lock-notice-text"),
            "Another copy of Korvane is using this vault. Saving has stopped; your changes since are kept in this "
            "window. Quit the other copy, then retry.");
  p.screenshot("vault-lock-taken");
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir / "journal"), fs::directory_iterator()), journal_before);

  // Still held: the retry says so and nothing is written.
  p.click(*told, "vault-lock-retry");
  auto still = p.wait(
      [](const Look& l) { return l.text("vault-lock-notice-text").starts_with("The other copy of Korvane still"); },
      "the other copy still holding it");
  ASSERT_TRUE(still) << p.report();
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir / "journal"), fs::directory_iterator()), journal_before);

  EXPECT_TRUE(still->shown("host-address"));  // the editor keeps the draft
  EXPECT_EQ(still->text("host-message"), "Not saved yet: another copy of Korvane is using this vault.");

  // The other copy quits: the retry takes the vault back and writes web-2.
  ::close(other);
  p.click(*still, "vault-lock-retry");
  auto back = p.wait([](const Look& l) { return !l.shown("vault-lock-notice"); }, "the notice gone");
  ASSERT_TRUE(back) << p.report();
  EXPECT_GT(std::distance(fs::directory_iterator(*dir / "journal"), fs::directory_iterator()), journal_before);
  // Saving the draft again is no conflict with what was kept.
  p.click(*back, "save");
  auto saved = p.wait([](const Look& l) { return l.shown("saved-hosts-notice") && lists(l, "web-2"); },
                      "web-2 saved and listed");
  ASSERT_TRUE(saved) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  ASSERT_EQ(p.quit(), 0) << p.report();

  // The next start has both hosts: web-2 reached the disk.
  Program again(World::get(), "vaultlock-again", {.home = p.home()});
  auto listed = again.wait([](const Look& l) { return lists(l, "web-1") && lists(l, "web-2"); }, "both hosts listed");
  ASSERT_TRUE(listed) << again.report();
  EXPECT_FALSE(listed->shown("vault-lock-notice"));
  EXPECT_EQ(again.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
