// Vaults damaged on disk, as an attacker or a failing disk would leave them:
// FIFOs and links in place of vault files, a LOCK deleted under its holder,
// a flipped bit in unlock.json, and what an open reports of its repairs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "vault/merge/journal_merge.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/storage/local_files.h"
#include "vault/sealed_files/sealed.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace fs = std::filesystem;

using Damage = VaultFixture;

void make_fifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each vault file in turn replaced by a FIFO: the open (or the load of
// local.bin after it) refuses it at once instead of waiting for a writer.
TEST_F(Damage, FifoInPlaceOfAVaultFile) {
  struct Case {
    const char* file;
    std::optional<K> open_error;  // nothing: the open succeeds
    bool names_file;              // the error names the FIFO
  };
  const Case cases[] = {
      {"unlock.json", K::storage_failed, true},
      {"device.keys", K::storage_failed, true},
      {"state.bin", K::document_invalid, false},  // no state.bin.prev to fall back to
      {"journal/00000000000000000001.bin", K::storage_failed, true},
      {"LOCK", K::storage_failed, true},
      {"local.bin", std::nullopt, true},
  };
  commit_n(1);
  s.reset();
  const auto pristine = tmp.path() / "pristine";
  fs::copy(dir, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(dir);
    fs::copy(pristine, dir, fs::copy_options::recursive);
    make_fifo(dir / c.file);
    auto r = storage::open(dir, kVaultId, platform_cred());
    if (c.open_error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.open_error);
      if (c.names_file) {
        EXPECT_EQ(r.error().path, (dir / c.file).string());
      }
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    auto loaded = storage::local_store::load(dir, (*r)->keys());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, K::storage_failed);
    EXPECT_EQ(loaded.error().path, (dir / c.file).string());
  }
}

// LOCK as a symbolic link: never followed, so nothing outside the vault is
// created or has its mode changed.
TEST_F(Damage, LockAsASymbolicLink) {
  s.reset();
  const auto outside = tmp.path() / "outside";
  write_bytes(outside, "keep");
  ::chmod(outside.c_str(), 0644);
  struct Case {
    const char* what;
    fs::path target;
  };
  const Case cases[] = {{"to_a_file", outside}, {"dangling", tmp.path() / "made-outside"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "LOCK");
    fs::create_symlink(c.target, dir / "LOCK");
    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::storage_failed);
    EXPECT_EQ(r.error().path, (dir / "LOCK").string());
  }
  EXPECT_EQ(mode_of(outside), 0644u);
  EXPECT_EQ(read_bytes(outside), "keep");
  EXPECT_FALSE(fs::exists(tmp.path() / "made-outside"));
}

// The folder's own lock keeps guarding when LOCK is deleted or replaced:
// LOCK is taken again, unless someone else (an older copy going by LOCK
// alone) holds the new one; a folder replaced at the path guards nothing.
TEST(LockIdentity, HeldLockFollowsTheFolderAndTakesLockAgain) {
  testsupport::TempDir d;
  const auto vault = d.path() / "v";
  fs::create_directory(vault);
  auto lock = sealed_files::lock_dir(vault);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(sealed_files::check_lock(vault, *lock));

  fs::remove(vault / "LOCK");
  EXPECT_TRUE(sealed_files::check_lock(vault, *lock));
  ASSERT_TRUE(fs::is_regular_file(vault / "LOCK"));
  EXPECT_EQ(::flock(UniqueFd(::open((vault / "LOCK").c_str(), O_RDWR)).get(), LOCK_EX | LOCK_NB), -1);

  write_bytes(vault / "other", "");
  UniqueFd older(::open((vault / "other").c_str(), O_RDWR));
  ASSERT_EQ(::flock(older.get(), LOCK_EX | LOCK_NB), 0);
  fs::rename(vault / "other", vault / "LOCK");
  EXPECT_EQ(sealed_files::check_lock(vault, *lock).error().path, (vault / "LOCK").string());
  older.reset();

  fs::rename(vault, d.path() / "moved");
  fs::create_directory(vault);
  EXPECT_FALSE(sealed_files::check_lock(vault, *lock));
}

// LOCK deleted while this process holds the vault: a second process is
// still refused at open as "already open", and the holder goes on committing.
TEST_F(Damage, LockDeletedUnderItsHolder) {
  commit_n(1);
  fs::remove(dir / "LOCK");
  pid_t child = ::fork();
  if (child == 0) {
    auto second = storage::open(dir, kVaultId, platform_cred());
    if (second) _exit(2);
    _exit(second.error().kind == K::already_open ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(dir / "journal" / storage::entry_name(2)));

  auto r = storage::journal::commit(*s, put_value("first", "a"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(s->current_seq(), 2u);
  EXPECT_TRUE(fs::is_regular_file(dir / "LOCK"));

  auto back = reopen();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)->current_seq(), 2u);
  EXPECT_TRUE((*back)->vdoc().doc.root("hosts").get_map("first"));
}

// A journal entry already at the next number (another writer's commit) is
// never replaced, by a commit nor by the save after a merge.
TEST_F(Damage, JournalWritersNeverReplaceAnEntry) {
  struct Case {
    const char* what;
    std::function<VaultResult<void>(storage::Storage&)> write;
  };
  const Case cases[] = {
      {"commit", [](storage::Storage& st) { return storage::journal::commit(st, put_value("mine", "m")); }},
      {"merge", [](storage::Storage& st) {
         auto before = st.vdoc().doc.version_vector();
         (void)st.vdoc().doc.root("hosts").child_map("merged")->set("name", std::string("m"));
         st.vdoc_for_merge().doc.commit();
         return merge::save_after_merge(st, before, nullptr);
       }},
  };
  commit_n(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto next = dir / "journal" / storage::entry_name(s->current_seq() + 1);
    write_bytes(next, "another writer's entry");
    const auto seq = s->current_seq();
    auto r = c.write(*s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::storage_failed);
    EXPECT_EQ(read_bytes(next), "another writer's entry");
    EXPECT_FALSE(fs::exists(next.string() + ".tmp"));
    EXPECT_EQ(s->current_seq(), seq);
    fs::remove(next);
  }
}

// Flips one bit of an unlock.json byte array: `field` names the member,
// `sub` an inner member ("" for none).
void flip_bit(const fs::path& unlock_json, const std::string& field, const std::string& sub) {
  auto j = nlohmann::ordered_json::parse(read_bytes(unlock_json));
  auto& a = sub.empty() ? j[field] : j[field][sub];
  a[0] = a[0].get<int>() ^ 1;
  write_bytes(unlock_json, j.dump());
}

// Damage to the recovery wrap alone (a flipped bit, a byte out of range, its
// JSON broken or cut, a wrong size, the member gone) leaves the way in that
// was used working. The open says the old words are dead, keeps the damaged
// file aside and makes new words that do open the vault, waiting to be
// confirmed; the next open finds nothing wrong.
TEST_F(Damage, DamagedRecoveryWrapOpensWithNewWords) {
  auto with_text = [](std::string from, std::string to) {
    return [from, to](std::string text) {
      const auto at = text.find(from);
      if (at == std::string::npos) return std::string("not found: ") + from;
      return text.replace(at, from.size(), to);
    };
  };
  auto with_json = [](std::function<void(nlohmann::ordered_json&)> f) {
    return [f](std::string text) {
      auto j = nlohmann::ordered_json::parse(text);
      f(j["lmk_recovery_wrap"]);
      return j.dump();
    };
  };
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"a flipped bit", with_json([](auto& w) { w["ct"][0] = w["ct"][0].template get<int>() ^ 1; })},
      {"a byte out of range", with_json([](auto& w) { w["enc"][3] = w["enc"][3].template get<int>() + 256; })},
      {"a short array", with_json([](auto& w) { w["ct"].erase(w["ct"].size() - 1); })},
      {"a string for an array", with_json([](auto& w) { w["enc"] = "x"; })},
      {"the member gone", [](std::string t) {
         auto j = nlohmann::ordered_json::parse(t);
         j.erase("lmk_recovery_wrap");
         return j.dump();
       }},
      {"its JSON broken", with_text("\"ct\":[", "\"ct\":[[")},
      {"its JSON cut off", [](std::string t) { return t.substr(0, t.size() - 40); }},
      {"a letter in a number", with_text("\"enc\":[", "\"enc\":[x")},
  };
  commit_n(1);
  const std::string old_phrase(unlock::recovery_phrase(s->device_keys())->view());
  s.reset();
  const auto pristine = tmp.path() / "pristine";
  fs::copy(dir, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::copy(pristine, dir, fs::copy_options::recursive);
    const std::string damaged = c.damage(read_bytes(dir / "unlock.json"));
    ASSERT_FALSE(damaged.starts_with("not found"));
    write_bytes(dir / "unlock.json", damaged);

    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE((*r)->open_report().unlock_header_damaged);
    EXPECT_TRUE((*r)->open_report().recovery_renewed);
    EXPECT_TRUE((*r)->vdoc().doc.root("hosts").get_map("h0"));
    auto status = credentials::recovery_status(**r);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, credentials::RecoveryState::pending);
    const std::string new_phrase(unlock::recovery_phrase((*r)->device_keys())->view());
    EXPECT_NE(new_phrase, old_phrase);
    r->reset();

    // The damaged bytes, kept aside as they were.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("unlock.json.damaged-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0]), damaged);
    EXPECT_NE(read_bytes(dir / "unlock.json"), damaged);

    EXPECT_EQ(storage::open(dir, kVaultId, unlock::RecoveryPhrase{SecretString(old_phrase)}).error().kind,
              K::recovery_key_rejected);
    auto by_new = storage::open(dir, kVaultId, unlock::RecoveryPhrase{SecretString(new_phrase)});
    ASSERT_TRUE(by_new) << by_new.error().display();
    EXPECT_FALSE((*by_new)->open_report().unlock_header_damaged);
    by_new->reset();
    auto again = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_FALSE((*again)->open_report().unlock_header_damaged);
    EXPECT_FALSE((*again)->open_report().recovery_renewed);
  }
}

// The words made at the open of a damaged recovery wrap are the ones the
// confirmation asks for, the old ones are refused there, and once confirmed
// (the secret gone from this device) the new words still open the vault.
TEST_F(Damage, RenewedWordsAreTheConfirmedOnesAndOpenTheVaultAfterwards) {
  const std::string old_phrase(unlock::recovery_phrase(s->device_keys())->view());
  s.reset();
  auto j = nlohmann::ordered_json::parse(read_bytes(dir / "unlock.json"));
  j["lmk_recovery_wrap"]["enc"][0] = j["lmk_recovery_wrap"]["enc"][0].get<int>() + 256;
  write_bytes(dir / "unlock.json", j.dump());
  auto split = [](std::string_view phrase) {
    std::vector<std::string> out;
    while (!phrase.empty()) {
      const auto sp = phrase.find(' ');
      out.emplace_back(phrase.substr(0, sp));
      phrase = sp == std::string_view::npos ? std::string_view{} : phrase.substr(sp + 1);
    }
    return out;
  };
  std::string new_phrase;
  {
    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE((*r)->open_report().recovery_renewed);
    new_phrase = std::string(unlock::recovery_phrase((*r)->device_keys())->view());
    const auto old_words = split(old_phrase), new_words = split(new_phrase);
    ASSERT_EQ(new_words.size(), 24u);
    auto picks = credentials::recovery_challenge(**r);
    ASSERT_TRUE(picks) << picks.error().display();
    // The old words, where they differ from the new at the places asked.
    std::array<std::string_view, 3> old_typed, new_typed;
    bool differ = false;
    for (std::size_t i = 0; i < 3; ++i) {
      old_typed[i] = old_words[(*picks)[i]];
      new_typed[i] = new_words[(*picks)[i]];
      differ = differ || old_typed[i] != new_typed[i];
    }
    if (differ) {
      EXPECT_EQ(credentials::confirm_recovery_key(**r, old_typed).error().kind, K::recovery_key_rejected);
      picks = credentials::recovery_challenge(**r);
      ASSERT_TRUE(picks);
      for (std::size_t i = 0; i < 3; ++i) new_typed[i] = new_words[(*picks)[i]];
    }
    ASSERT_TRUE(credentials::confirm_recovery_key(**r, new_typed));
    EXPECT_FALSE((*r)->device_keys().recovery);
    auto status = credentials::recovery_status(**r);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, credentials::RecoveryState::none);
    EXPECT_TRUE(*credentials::recovery_confirmed_at(**r)) << "the new words' confirmation recorded";
  }
  auto by_new = storage::open(dir, kVaultId, unlock::RecoveryPhrase{SecretString(new_phrase)});
  ASSERT_TRUE(by_new) << by_new.error().display();
  EXPECT_FALSE((*by_new)->open_report().unlock_header_damaged);
  by_new->reset();
  EXPECT_EQ(storage::open(dir, kVaultId, unlock::RecoveryPhrase{SecretString(old_phrase)}).error().kind,
            K::recovery_key_rejected);
  auto again = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE((*again)->open_report().unlock_header_damaged);
  EXPECT_FALSE((*again)->open_report().recovery_renewed);
}

// When new words cannot be made at open (here the disk refuses the first
// write), the report still says the old words are dead, and they are not
// offered for confirmation: the challenge fails.
TEST_F(Damage, DeadWordsThatCouldNotBeRenewedAreNotConfirmed) {
  s.reset();
  auto j = nlohmann::ordered_json::parse(read_bytes(dir / "unlock.json"));
  j["lmk_recovery_wrap"]["ct"][0] = j["lmk_recovery_wrap"]["ct"][0].get<int>() ^ 1;
  write_bytes(dir / "unlock.json", j.dump());
  sealed_files::faults::arm(sealed_files::faults::Op::write, 1, 1000);
  auto r = storage::open(dir, kVaultId, platform_cred());
  sealed_files::faults::disarm();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->open_report().unlock_header_damaged);
  EXPECT_FALSE((*r)->open_report().recovery_renewed);
  auto challenge = credentials::recovery_challenge(**r);
  ASSERT_FALSE(challenge);
  EXPECT_EQ(challenge.error().kind, K::recovery_key_rejected);
  // The next open renews them, and those are offered.
  r->reset();
  r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->open_report().recovery_renewed);
  EXPECT_TRUE(credentials::recovery_challenge(**r));
}

// Damage outside the recovery wrap is no damage of the recovery words: the
// file is refused whole, since the way in it holds cannot be trusted either.
TEST_F(Damage, DamageOutsideTheRecoveryWrapIsRefusedWhole) {
  s.reset();
  const auto good = read_bytes(dir / "unlock.json");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"lmk_wrap\":[", "\"lmk_wrap\":[["}, {"\"salt\":[", "\"salt\":[999,"}, {"\"mode\":", "\"mode\":1,"}}) {
    SCOPED_TRACE(to);
    std::string bad = good;
    ASSERT_NE(bad.find(from), std::string::npos);
    bad.replace(bad.find(from), from.size(), to);
    write_bytes(dir / "unlock.json", bad);
    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::document_invalid);
    EXPECT_EQ(read_bytes(dir / "unlock.json"), bad);
  }
}

TEST_F(Damage, UndamagedHeaderAfterModeChanges) {
  ASSERT_TRUE(credentials::change_mode(*s, platform_cred(1), platform_cred(2)));
  s.reset();
  auto r = storage::open(dir, kVaultId, platform_cred(2));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE((*r)->open_report().unlock_header_damaged);
  // Cut off after device.keys learnt the new header, before unlock.json was
  // replaced: the old header is no damage either.
  sealed_files::faults::arm(sealed_files::faults::Op::rename, 2);
  auto cut = credentials::change_mode(**r, platform_cred(2), platform_cred(3));
  sealed_files::faults::disarm();
  ASSERT_FALSE(cut);
  r->reset();
  r = storage::open(dir, kVaultId, platform_cred(2));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE((*r)->open_report().unlock_header_damaged);
}

// A vault from before the digest opens as before and learns its header at
// the next save; damage after that is reported.
TEST_F(Damage, OlderVaultWithoutDigest) {
  std::erase_if(test_access::inside(*s).device_keys.secrets,
                [](const records::LocalSecret& x) { return x.name == unlock::kWrapsDigestName; });
  ASSERT_TRUE(unlock::save_device_keys(dir, s->keys(), s->device_keys()));
  auto r = reopen();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE((*r)->open_report().unlock_header_damaged);
  EXPECT_FALSE(unlock::wraps_match((*r)->device_keys(), (*r)->header()).has_value());
  ASSERT_TRUE((*r)->save_state());
  EXPECT_EQ(unlock::wraps_match((*r)->device_keys(), (*r)->header()).value_or(false), true);
  r->reset();
  flip_bit(dir / "unlock.json", "lmk_recovery_wrap", "enc");
  r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->open_report().unlock_header_damaged);
}

TEST_F(Damage, OpenReportsItsRepairs) {
  commit_n(3);
  ASSERT_TRUE(s->save_state());  // state.bin at 3, state.bin.prev at 0
  commit_n(2, "b");
  s.reset();
  {
    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->open_report().fell_back_to_prev, false);
    EXPECT_TRUE((*r)->open_report().entries_set_aside.empty());
    EXPECT_FALSE((*r)->open_report().unlock_header_damaged);
  }
  write_bytes(dir / "state.bin", std::string(300, '\x5a'));
  const auto last = storage::entry_name(5);
  auto cut = read_bytes(dir / "journal" / last);
  write_bytes(dir / "journal" / last, cut.substr(0, 50));
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->open_report().fell_back_to_prev);
  EXPECT_EQ((*r)->open_report().entries_set_aside, std::vector<std::string>{last});
  EXPECT_EQ((*r)->current_seq(), 4u);
}

TEST_F(Damage, StorageFailureNamesItsFile) {
  s.reset();
  fs::remove(dir / "device.keys");
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::storage_failed);
  EXPECT_EQ(r.error().display(), "vault storage operation failed");
  const auto coded = CodedError::from_vault(r.error());
  EXPECT_EQ(coded.detail("path"), (dir / "device.keys").string());
}

// A creation killed half-way left its ".creating-" folder; the next creation
// in the same parent removes it, but not one whose creation still runs.
TEST_F(Damage, AbandonedCreationFoldersGo) {
  const auto parent = dir.parent_path();
  const auto abandoned = parent / ".creating-Abc123";
  fs::create_directories(abandoned / "journal");
  write_bytes(abandoned / "LOCK", "");
  write_bytes(abandoned / "state.bin", "half");
  const auto running = parent / ".creating-Run456";
  fs::create_directories(running);
  auto held = sealed_files::lock_dir(running);
  ASSERT_TRUE(held);
  const auto other = parent / RecordId::make().to_string();
  auto made = storage::create(other, kVaultId, platform_cred(), 1700000000000, {"", "linux"});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(running / "LOCK"));
}

TEST_F(Damage, EditsFileIsNoSealedLocalFile) {
  const auto local = dir / "local";
  EXPECT_EQ(storage::local_files::path_for(local, "edits.json").error(), VaultError::invalid("name"));
  EXPECT_EQ(storage::local_files::write(*s, local, "edits.json", crypto::as_bytes("[]")).error(), VaultError::invalid("name"));
  EXPECT_EQ(storage::local_files::read(*s, local, "edits.json").error(), VaultError::invalid("name"));
}

}  // namespace
}  // namespace korvane::vault
