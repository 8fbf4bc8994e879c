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

bool lists(const Look& l, const std::string& name) {
  for (const auto& i : l.items)
    if (i.text == name && i.within("host-list")) return true;
  return false;
}

TEST_F(VaultReport, LostNewestChangeAndDamagedRecoveryWrapAreTold) {
  RemoteUser far;
  const int port = World::get().sshd().port();
  std::shared_ptr<Home> home;
  {
    Program p(World::get(), "vaultreport");
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("web-1", port, false)) << p.report();
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("saved-hosts-notice"); }, "web-1 saved")) << p.report();
    EXPECT_FALSE(p.look()->shown("vault-notices"));  // a sound vault tells nothing
    home = p.home();
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  auto dir = vault_folder(home->path());
  ASSERT_TRUE(dir);
  // The newest journal entry gone, and one bit of the recovery wrap flipped.
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(*dir / "journal")) entries.push_back(e.path());
  ASSERT_FALSE(entries.empty());
  std::sort(entries.begin(), entries.end());
  fs::remove(entries.back());
  auto unlock = nlohmann::ordered_json::parse(ts::read_file(*dir / "unlock.json"));
  auto& ct = unlock["lmk_recovery_wrap"]["ct"];
  ct[0] = ct[0].get<int>() ^ 1;
  ts::write_file_atomic(*dir / "unlock.json", unlock.dump(), 0600);

  Program again(World::get(), "vaultreport-again", {.home = home});
  auto told = again.wait([](const Look& l) { return l.shown("vault-notice-1"); }, "two vault notices");
  ASSERT_TRUE(told) << again.report();
  EXPECT_EQ(told->text("vault-notice-text-0"),
            "The newest change saved on this device is missing from the vault folder. The vault opened as it was "
            "before it.");
  EXPECT_EQ(told->text("vault-notice-text-1"),
            "The recovery part of the vault's unlock file is damaged: your recovery words no longer open this vault. "
            "The way you unlocked just now still works.");
  EXPECT_FALSE(told->shown("vault-notice-2"));
  // web-1's save was that newest change: the vault is as before it.
  EXPECT_FALSE(lists(*told, "web-1"));
  again.screenshot("vault-notices");
  again.click(*told, "vault-notice-dismiss-0");
  auto one = again.wait([](const Look& l) { return !l.shown("vault-notice-1") && l.shown("vault-notice-0"); },
                        "one notice left");
  ASSERT_TRUE(one) << again.report();
  EXPECT_TRUE(one->text("vault-notice-text-0").starts_with("The recovery part"));
  again.click(*one, "vault-notice-dismiss-0");
  ASSERT_TRUE(again.wait([](const Look& l) { return !l.shown("vault-notices"); }, "no notice left")) << again.report();
  EXPECT_EQ(again.qml_warnings(), "");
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
