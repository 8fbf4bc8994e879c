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

TEST(LockIdentity, HeldLockMustStillBeTheFileAtThePath) {
  testsupport::TempDir d;
  auto lock = sealed_files::lock_dir(d.path());
  ASSERT_TRUE(lock);
  EXPECT_TRUE(sealed_files::check_lock(d.path(), *lock));
  // Replaced by another file, then gone: the held lock guards nothing.
  write_bytes(d.path() / "other", "");
  fs::rename(d.path() / "other", d.path() / "LOCK");
  EXPECT_EQ(sealed_files::check_lock(d.path(), *lock).error().path, (d.path() / "LOCK").string());
  fs::remove(d.path() / "LOCK");
  EXPECT_FALSE(sealed_files::check_lock(d.path(), *lock));
}

// LOCK deleted while this process holds the vault: a second process creates
// a new LOCK, takes it and commits. The first holder's next commit is refused
// instead of writing the same journal entry over the second's.
TEST_F(Damage, LockDeletedUnderItsHolder) {
  commit_n(1);
  fs::remove(dir / "LOCK");
  pid_t child = ::fork();
  if (child == 0) {
    auto second = storage::open(dir, kVaultId, platform_cred());
    if (!second) _exit(2);
    _exit(storage::journal::commit(**second, put_value("second", "b")) && (*second)->current_seq() == 2 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const auto entry_of_second = read_bytes(dir / "journal" / storage::entry_name(2));
  auto r = storage::journal::commit(*s, put_value("first", "a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::lock_taken);
  EXPECT_EQ(r.error().path, (dir / "LOCK").string());
  EXPECT_EQ(s->current_seq(), 1u);
  EXPECT_FALSE(s->save_state());
  EXPECT_FALSE(merge::save_after_merge(*s, s->vdoc().doc.version_vector(), nullptr));
  EXPECT_FALSE(storage::local_files::write(*s, dir / "local", "mux.json", crypto::as_bytes("x")));
  EXPECT_EQ(read_bytes(dir / "journal" / storage::entry_name(2)), entry_of_second);

  auto back = reopen();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)->current_seq(), 2u);
  EXPECT_TRUE((*back)->vdoc().doc.root("hosts").get_map("second"));
  EXPECT_FALSE((*back)->vdoc().doc.root("hosts").get_map("first"));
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

// One flipped bit in the recovery wrap leaves the password (here the
// platform secret) working but the phrase dead: the open reports it.
TEST_F(Damage, FlippedBitInTheRecoveryWrapIsReported) {
  const std::string phrase(unlock::recovery_phrase(s->device_keys())->view());
  s.reset();
  flip_bit(dir / "unlock.json", "lmk_recovery_wrap", "ct");
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->open_report().unlock_header_damaged);
  // What the report warns of: the phrase no longer opens the vault.
  r->reset();
  auto by_phrase = storage::open(dir, kVaultId, unlock::RecoveryPhrase{SecretString(phrase)});
  ASSERT_FALSE(by_phrase);
  EXPECT_EQ(by_phrase.error().kind, K::recovery_key_rejected);
  // A save does not make the damaged header the remembered one.
  r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->save_state());
  r->reset();
  r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)->open_report().unlock_header_damaged);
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
