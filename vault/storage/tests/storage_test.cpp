/*
 * Creates vaults, commits to them and checks the document in memory against the files on disk. A
 * commit adds a numbered journal entry, and after enough entries it also saves a snapshot;
 * reopening rebuilds the document from the two. Most tests compare the document, the sequence
 * numbers and the directory listing before and after a step. The fixture's open session holds the
 * vault, so it has to be dropped before the same directory is opened again. Faults armed in the
 * file layer stay in force across calls, so tests disarm them before checking results.
 */
#include <sys/stat.h>

#include "vault/sealed_files/sealed.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace fs = std::filesystem;

using Create = VaultFixture;

TEST_F(Create, DirectoryHoldsExactlyTheVaultFiles) {
  // The match is exact and in byte order, capitals first, so a file added to the vault directory
  // has to be added here too.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"LOCK", "device.keys", "journal", "local.bin", "state.bin",
                                                     "unlock.json"}));
  EXPECT_TRUE(fs::is_empty(dir / "journal"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: owner only, for the directory
  // and the files in it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (auto n : {"device.keys", "local.bin", "state.bin", "unlock.json", "LOCK"}) {
    ASSERT_EQ(::stat((dir / n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
  }
  auto state = storage::read_state_file(kVaultId, s->keys(), dir / "state.bin");
  ASSERT_TRUE(state) << state.error().display();
  // A new vault already has a snapshot, at 0, which is the base that entries 1 and up are replayed
  // on.
  EXPECT_EQ(state->seq, 0u);
  // No ".creating-" directory is left beside it.
  EXPECT_EQ(names_in(dir.parent_path()), (std::vector<std::string>{kVaultId.to_string(), "creation.lock"}));
  // The document: meta, the founding device, the recovery record.
  auto meta = crdt::deep_json(s->vdoc().doc.root("meta"));
  EXPECT_EQ(meta["vault_id"], kVaultId.to_string());
  auto devices = s->vdoc().doc.root("devices");
  ASSERT_EQ(devices.size(), 1u);
  auto row = crdt::deep_json(*devices.get_map(s->header().device_id.to_string()));
  EXPECT_EQ(row["name"], "Linux");
  EXPECT_EQ(row["enrolled_via"], "founder");
  EXPECT_TRUE(s->vdoc().doc.root("access").get_map("recovery"));
  // A vault made with a platform credential has no password record, but it does get a recovery
  // record and key.
  EXPECT_FALSE(s->vdoc().doc.root("access").get_map("password"));
  EXPECT_TRUE(s->device_keys().recovery);
}

// A row's name from the one asked for: controls (C0, DEL, C1) and invalid
// bytes dropped, leading white space gone, 64 characters kept, trailing white
// space gone; nothing left gives the platform's label.
TEST(DeviceName, CleanedAsARowTakesIt) {
  const std::string seventy(70, 'x');
  // Order matters: 63 y's, a space and z are first cut to 64 characters, and only then is the
  // space trimmed, leaving 63. The limit counts characters, not bytes: 60 e's and four two-byte
  // letters are 64 characters in 68 bytes. The literal before "c" is split because the hex escape
  // would otherwise take the c as another digit.
  struct Case { std::string asked, stored; } cases[] = {
      {"  \aLaptop  ", "Laptop"},
      {"   ", "Linux"},
      {"", "Linux"},
      {"\u00a0\u3000desk", "desk"},
      {"a\u0085b\x7f\xff" "c", "abc"},
      {seventy, std::string(64, 'x')},
      {std::string(63, 'y') + " z", std::string(63, 'y')},
      {std::string(60, 'e') + "\u00e9\u00e9\u00e9\u00e9\u00e9", std::string(60, 'e') + "\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::clean_device_name({c.asked, "linux"}), c.stored) << c.asked;
}

TEST_F(Create, OpenWhileHeldThenAfterDrop) {
  // The fixture's session still holds the vault, so even the right credential gets already_open.
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred()).error().kind, K::already_open);
  auto r = reopen();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)->current_seq(), 0u);
  EXPECT_EQ((*r)->saved_seq(), 0u);
  EXPECT_EQ((*r)->header().device_id, (*r)->keys().device_id);
}

TEST_F(Create, ExistingTargetIsRefusedAndKept) {
  // Dropping the session first shows that the refusal comes from the existing directory and not
  // from a held vault.
  s.reset();
  auto again = storage::create(dir, kVaultId, platform_cred(), 1, {});
  EXPECT_EQ(again.error().kind, K::already_open);
  fs::path empty = tmp.path() / "data" / "vault" / "empty";
  fs::create_directory(empty);
  // Even an empty directory counts as an existing target, and it is left empty.
  EXPECT_EQ(storage::create(empty, kVaultId, platform_cred(), 1, {}).error().kind, K::already_open);
  EXPECT_TRUE(fs::is_empty(empty));
  // The refused creation did not harm the vault that was there.
  EXPECT_TRUE(storage::open(dir, kVaultId, platform_cred()));
  for (auto& e : fs::directory_iterator(dir.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".creating-"));
}

TEST_F(Create, WrongCredentialAndWrongVault) {
  s.reset();
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred(2)).error().kind, K::platform_credential_unavailable);
  auto other = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5f");
  // The credential is right and only the id differs, so the vault is tied to its id as well as to
  // its key.
  EXPECT_EQ(storage::open(dir, other, platform_cred()).error().kind, K::document_invalid);
  // A recovery phrase is not accepted as the credential to create a vault with.
  EXPECT_EQ(storage::create(tmp.path() / "r", kVaultId, unlock::RecoveryPhrase{}, 1, {}).error(), VaultError::invalid("unlock_mode"));
}

TEST(CreatePassword, PasswordVaultOpensWithItsPassword) {
  testsupport::TempDir tmp;
  auto dir = tmp.path() / "v";
  {
    // The inner scope ends the session, since the opens below would otherwise meet a held vault
    // instead of testing the password.
    auto s = storage::create(dir, kVaultId, unlock::PasswordCredential{SecretString("a fine password")}, 5, {"laptop", "linux"});
    ASSERT_TRUE(s) << s.error().display();
    auto pw = crdt::deep_json(*(*s)->vdoc().doc.root("access").get_map("password"));
    EXPECT_EQ(pw["key_version"], 1);
    EXPECT_EQ(pw["kdf"]["m_kib"], 65536);
    auto local = storage::local_store::load(dir, (*s)->keys());
    ASSERT_TRUE(local);
    // The local store records the same key version, 1, as the password record in the document.
    EXPECT_EQ(std::string(local->span().begin(), local->span().end()), "{\"password_key_version\":1}");
  }
  EXPECT_EQ(storage::open(dir, kVaultId, unlock::PasswordCredential{SecretString("a wrong password")}).error().kind,
            K::password_rejected);
  auto s = storage::open(dir, kVaultId, unlock::PasswordCredential{SecretString("a fine password")});
  ASSERT_TRUE(s) << s.error().display();
  auto row = crdt::deep_json(*(*s)->vdoc().doc.root("devices").get_map((*s)->header().device_id.to_string()));
  EXPECT_EQ(row["name"], "laptop");
}

using Journal = VaultFixture;

TEST_F(Journal, CommitsReplayToTheSameDocument) {
  commit_n(5);
  EXPECT_EQ(s->current_seq(), 5u);
  // The sequence number is padded to 20 digits, enough for any 64-bit value, so names sort in
  // numeric order.
  EXPECT_TRUE(fs::exists(dir / "journal" / "00000000000000000005.bin"));
  auto before = deep(*s);
  auto r = reopen();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(deep(**r), before);
  EXPECT_EQ((*r)->current_seq(), 5u);
  // No snapshot was saved on the way, so the document came from snapshot 0 and entries 1 to 5.
  EXPECT_EQ((*r)->saved_seq(), 0u);
  // The next entry continues the numbering.
  ASSERT_TRUE(storage::journal::commit(**r, put_value("x", "y")));
  EXPECT_TRUE(fs::exists(dir / "journal" / "00000000000000000006.bin"));
}

TEST_F(Journal, UnchangedWriteWritesNothing) {
  commit_n(1);
  // Setting the value already stored makes no change, so the commit succeeds without using a
  // number or adding a file.
  ASSERT_TRUE(storage::journal::commit(*s, put_value("h0", "v0")));
  EXPECT_EQ(s->current_seq(), 1u);
  EXPECT_EQ(names_in(dir / "journal").size(), 1u);
}

TEST_F(Journal, FailedStepRollsBack) {
  auto before = deep(*s);
  // The step changes the document and then fails, so the rollback has to remove the new child map
  // along with its name.
  auto r = storage::journal::commit(*s, [](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("hosts").child_map("z")->set("name", "half");
    return std::unexpected(VaultError::invalid("name"));
  });
  EXPECT_EQ(r.error(), VaultError::invalid("name"));
  EXPECT_EQ(deep(*s), before);
  EXPECT_FALSE(s->closed());
  EXPECT_TRUE(fs::is_empty(dir / "journal"));
  commit_n(1);  // still usable
}

TEST_F(Journal, SnapshotAfter32Entries) {
  test_access::inside(*s).saved_seq = 0;
  commit_n(31);
  // 31 entries do not yet trigger a save; the 32nd does, within its own commit.
  EXPECT_EQ(s->saved_seq(), 0u);
  commit_n(1, "k");
  EXPECT_EQ(s->saved_seq(), 32u);
  EXPECT_EQ(storage::read_state_file(kVaultId, s->keys(), dir / "state.bin")->seq, 32u);
  // The save moved the earlier snapshot, at 0, to state.bin.prev.
  EXPECT_EQ(storage::read_state_file(kVaultId, s->keys(), dir / "state.bin.prev")->seq, 0u);
  commit_n(32, "m");
  EXPECT_EQ(s->saved_seq(), 64u);
  // Entries up to the previous snapshot (32) are gone, 33..64 stay for state.bin.prev.
  auto names = names_in(dir / "journal");
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), storage::entry_name(33));
  auto before = deep(*s);
  auto r = reopen();
  ASSERT_TRUE(r);
  EXPECT_EQ(deep(**r), before);
  EXPECT_EQ((*r)->current_seq(), 64u);
}

TEST_F(Journal, ConfirmingRecoveryKeepsTheFirstTime) {
  ASSERT_TRUE(storage::journal::commit_access(*s, 111));
  ASSERT_TRUE(storage::journal::commit_access(*s, 222));
  auto rec = crdt::deep_json(*s->vdoc().doc.root("access").get_map("recovery"));
  EXPECT_EQ(rec["confirmed_at"], 111);
  // The second confirmation keeps 111 and so changes nothing, which is why only one entry was
  // written.
  EXPECT_EQ(s->current_seq(), 1u);
}

TEST_F(Journal, OversizedEntryIsRefusedAndRolledBack) {
  auto before = deep(*s);
  auto r = storage::journal::commit(*s, [](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("hosts").child_map("big")->set_bytes("blob", crdt::Bytes(sealed_files::kJournalPlainLimit, 1));
    return {};
  });
  // The blob alone is as long as the plaintext limit, so the rest of the entry takes it over.
  EXPECT_EQ(r.error().kind, K::input_too_large);
  EXPECT_EQ(deep(*s), before);
  EXPECT_TRUE(fs::is_empty(dir / "journal"));
}

TEST_F(Journal, ClosedAndOutdatedRefuseAtOnce) {
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(storage::journal::commit(*s, put_value("a", "b")).error().kind, K::newer_writer_required);
  // The flag is cleared again so that the next refusal can only come from the closed session.
  test_access::inside(*s).vdoc.writer_outdated = false;
  s->set_closed(true);
  EXPECT_EQ(storage::journal::commit(*s, put_value("a", "b")).error().kind, K::storage_failed);
}

// The failure table of a commit, driven through the file-operation seam.
// Per entry write: fsync #1 is the file, #2 the journal directory, #3 the
// immediate retry of the directory flush.
TEST_F(Journal, FileFaultTable) {
  commit_n(1);
  using Op = sealed_files::faults::Op;
  struct Case {
    const char* what;
    Op op;
    // Counted from arm(): nth is the first call of that kind to fail, times is how many fail in a
    // row.
    int nth, times;
    bool ok;    // commit reports success
    bool kept;  // the change is in the document and on disk afterwards
  };
  const Case cases[] = {
      {"write fails", Op::write, 1, 1, false, false},
      {"file fsync fails", Op::fsync, 1, 1, false, false},
      {"rename fails", Op::rename, 1, 1, false, false},
      {"dir flush fails, retry works", Op::fsync, 2, 1, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = deep(*s);
    auto seq = s->current_seq();
    sealed_files::faults::arm(c.op, c.nth, c.times);
    // A new key per case makes every commit a real change; a repeated value would write nothing
    // and never reach the fault.
    auto r = storage::journal::commit(*s, put_value("f" + std::to_string(n++), "x"));
    sealed_files::faults::disarm();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, K::storage_failed);
    }
    EXPECT_EQ(deep(*s) != before, c.kept);
    // A failed commit does not use up its number, so the next entry leaves no gap in the journal.
    EXPECT_EQ(s->current_seq(), c.kept ? seq + 1 : seq);
    EXPECT_FALSE(s->pending_dir());
    EXPECT_FALSE(s->closed());
    for (auto& name : names_in(dir / "journal")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  auto final_doc = deep(*s);
  auto r = reopen();
  ASSERT_TRUE(r) << r.error().display();
  // What memory holds after the faults must be what the disk gives back.
  EXPECT_EQ(deep(**r), final_doc);
}

TEST_F(Journal, OwedDirectoryFlush) {
  using Op = sealed_files::faults::Op;
  sealed_files::faults::arm(Op::fsync, 2, 2);  // the directory flush and its retry
  auto r = storage::journal::commit(*s, put_value("a", "1"));
  sealed_files::faults::disarm();
  // The caller sees a failure, yet the change stays: the entry is already under its final name,
  // and only the directory flush is owed. Sequence number and document therefore move on, and
  // pending_dir records the debt.
  EXPECT_EQ(r.error().kind, K::storage_failed);
  EXPECT_EQ(s->current_seq(), 1u);
  ASSERT_TRUE(s->pending_dir());
  auto with_change = deep(*s);
  // The next commit retries the flush first; failing again, it changes nothing.
  sealed_files::faults::arm(Op::fsync, 1, 1);
  // The first fsync is now the owed flush, so this fault stops the commit before its own step
  // takes effect.
  EXPECT_EQ(storage::journal::commit(*s, put_value("b", "2")).error().kind, K::storage_failed);
  sealed_files::faults::disarm();
  EXPECT_EQ(deep(*s), with_change);
  EXPECT_EQ(s->current_seq(), 1u);
  ASSERT_TRUE(storage::journal::commit(*s, put_value("b", "2")));
  EXPECT_FALSE(s->pending_dir());
  EXPECT_EQ(s->current_seq(), 2u);
  auto final_doc = deep(*s);
  auto o = reopen();
  ASSERT_TRUE(o);
  // Both changes are there after reopening, including the one whose commit reported a failure.
  EXPECT_EQ(deep(**o), final_doc);
}

TEST_F(Journal, FailedSnapshotSaveKeepsTheCommit) {
  commit_n(31);
  // Entry 32 is written (fsync 1, 2), the save then fails writing state.bin.prev.
  sealed_files::faults::arm(sealed_files::faults::Op::fsync, 3, 1);
  // The entry itself is on disk, so the commit succeeds even though the save after it fails;
  // saved_seq stays at 0.
  ASSERT_TRUE(storage::journal::commit(*s, put_value("last", "x")));
  sealed_files::faults::disarm();
  EXPECT_EQ(s->current_seq(), 32u);
  EXPECT_EQ(s->saved_seq(), 0u);
  commit_n(1, "again");  // the next commit tries again
  // With 33 entries unsaved the save is still due, and it covers all of them.
  EXPECT_EQ(s->saved_seq(), 33u);
}

}  // namespace
}  // namespace korvane::vault
