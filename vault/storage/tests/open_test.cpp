#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "vault/sealed_files/sealed.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace fs = std::filesystem;

using Open = VaultFixture;

TEST_F(Open, EmptyJournal) {
  auto r = reopen();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->current_seq(), 0u);
  EXPECT_EQ((*r)->saved_seq(), 0u);
  EXPECT_EQ(test_access::inside(**r).bytes_since_save, 0u);
}

TEST_F(Open, SnapshotFallbacks) {
  commit_n(3);
  ASSERT_TRUE(s->save_state());  // state.bin at 3, prev at 0
  commit_n(2, "b");
  auto want = deep(*s);
  s.reset();
  // state.bin replaced by random bytes: prev (0) plus entries 1..5.
  write_bytes(dir / "state.bin", std::string(300, '\x5a'));
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(deep(**r), want);
  EXPECT_EQ((*r)->saved_seq(), 0u);
  EXPECT_EQ((*r)->current_seq(), 5u);
  r->reset();
  fs::remove(dir / "state.bin");
  r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r);
  EXPECT_EQ(deep(**r), want);
  r->reset();
  fs::remove(dir / "state.bin.prev");
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred()).error().kind, K::document_invalid);
}

// The step told once the key is open runs for the right key only, and before
// the document: a damaged document still fails the open after it.
TEST_F(Open, TheKeyProvenStepRunsForTheRightKeyBeforeTheDocument) {
  s.reset();
  int proven = 0;
  auto count = [&] { ++proven; };
  EXPECT_FALSE(storage::open(dir, kVaultId, platform_cred(2), count));
  EXPECT_EQ(proven, 0);
  auto right = storage::open(dir, kVaultId, platform_cred(), count);
  ASSERT_TRUE(right) << right.error().display();
  EXPECT_EQ(proven, 1);
  right->reset();
  write_bytes(dir / "state.bin", std::string(300, '\x5a'));
  fs::remove(dir / "state.bin.prev");
  auto damaged = storage::open(dir, kVaultId, platform_cred(), count);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, K::document_invalid);
  EXPECT_EQ(proven, 2);
}

TEST_F(Open, NewerSnapshotOrOversizedIsReturnedAsIs) {
  s.reset();
  auto bytes = read_bytes(dir / "state.bin");
  bytes[8] = 3;
  write_bytes(dir / "state.bin", bytes);
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::schema_too_new(3));
  fs::resize_file(dir / "state.bin", sealed_files::kStateFileLimit + 1);
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred()).error().kind, K::input_too_large);
}

// Damage to the journal and what opening makes of it.
TEST_F(Open, JournalDamageTable) {
  commit_n(4);
  ASSERT_TRUE(s->save_state());  // snapshot at 4
  commit_n(4, "b");              // entries 5..8
  const auto want_all = deep(*s);
  s.reset();
  const auto j = dir / "journal";
  const auto saved = read_bytes(j / storage::entry_name(8));

  // A gap: 5, 6, 8.
  fs::rename(j / storage::entry_name(7), tmp.path() / "7");
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred()).error().kind, K::document_invalid);
  fs::rename(tmp.path() / "7", j / storage::entry_name(7));

  // A damaged entry that is not the last.
  auto e6 = read_bytes(j / storage::entry_name(6));
  write_bytes(j / storage::entry_name(6), e6.substr(0, 50));
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred()).error().kind, K::document_invalid);
  write_bytes(j / storage::entry_name(6), e6);

  // An entry moved to another number does not open.
  fs::copy_file(j / storage::entry_name(8), j / storage::entry_name(9));
  {
    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r);  // 9 is the last and damaged: set aside
    EXPECT_EQ((*r)->current_seq(), 8u);
    EXPECT_EQ(deep(**r), want_all);
  }
  EXPECT_FALSE(fs::exists(j / storage::entry_name(9)));

  // The last entry cut to 50 bytes: opens without it, set aside, number reused.
  write_bytes(j / storage::entry_name(8), saved.substr(0, 50));
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)->current_seq(), 7u);
  EXPECT_NE(deep(**r), want_all);
  EXPECT_FALSE(fs::exists(j / storage::entry_name(8)));
  int damaged = 0;
  for (auto& n : names_in(j))
    if (n.starts_with(storage::entry_name(8) + ".damaged-")) {
      ++damaged;
      EXPECT_TRUE(RecordId::parse(n.substr(24 + 9)));
    }
  EXPECT_EQ(damaged, 1);
  ASSERT_TRUE(storage::journal::commit(**r, put_value("c", "d")));
  EXPECT_TRUE(fs::exists(j / storage::entry_name(8)));
  r->reset();

  // A name with 20 digits too large for 64 bits.
  write_bytes(j / "99999999999999999999.bin", "x");
  EXPECT_EQ(storage::open(dir, kVaultId, platform_cred()).error().kind, K::document_invalid);
}

TEST_F(Open, RepairsModesAndRemovesTemporaries) {
  commit_n(1);
  s.reset();
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "journal").c_str(), 0750);
  ::chmod((dir / "LOCK").c_str(), 0644);
  write_bytes(dir / "state.bin.tmp", "x");
  write_bytes(dir / "journal" / (storage::entry_name(2) + ".tmp"), "x");
  write_bytes(dir / "journal" / "note.txt", "x");
  fs::create_directory(dir / "journal" / "dir.tmp");
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r);
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat((dir / "journal").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat((dir / "LOCK").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "state.bin.tmp"));
  EXPECT_FALSE(fs::exists(dir / "journal" / (storage::entry_name(2) + ".tmp")));
  EXPECT_TRUE(fs::exists(dir / "journal" / "note.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "journal" / "dir.tmp"));
}

TEST_F(Open, NewerWriterLeavesTheDirectoryAsFound) {
  ASSERT_TRUE(storage::journal::commit(*s, [](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("meta").child_map("schema")->child_map("min_writer")->set("2", true);
    return {};
  }));
  s.reset();
  ::chmod(dir.c_str(), 0755);
  write_bytes(dir / "state.bin.tmp", "x");
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->vdoc().writer_outdated);
  EXPECT_TRUE(fs::exists(dir / "state.bin.tmp"));
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(storage::journal::commit(**r, put_value("a", "b")).error().kind, K::newer_writer_required);
}

// When state.bin is unreadable at save time the rotation is skipped; the
// entries that state.bin.prev still needs must survive the prune.
TEST_F(Open, SaveWithoutRotationKeepsWhatPrevNeeds) {
  commit_n(3);
  ASSERT_TRUE(s->save_state());  // state.bin 3, prev 0
  commit_n(3, "b");
  ASSERT_TRUE(s->save_state());  // state.bin 6, prev 3, journal 4..6
  commit_n(2, "c");              // 7, 8
  fs::remove(dir / "state.bin");
  ASSERT_TRUE(s->save_state());  // no rotation: prev stays at 3
  EXPECT_EQ(storage::read_state_file(kVaultId, s->keys(), dir / "state.bin.prev")->seq, 3u);
  const auto want = deep(*s);
  s.reset();
  // Losing state.bin again must still leave prev + journal complete.
  write_bytes(dir / "state.bin", "garbage");
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(deep(**r), want);
  EXPECT_EQ((*r)->current_seq(), 8u);
}

TEST_F(Open, DamagedStateIsNotRotatedIntoPrev) {
  commit_n(2);
  ASSERT_TRUE(s->save_state());  // state 2, prev 0
  auto prev_before = read_bytes(dir / "state.bin.prev");
  commit_n(1, "x");
  write_bytes(dir / "state.bin", std::string(200, '\1'));
  ASSERT_TRUE(s->save_state());
  EXPECT_EQ(read_bytes(dir / "state.bin.prev"), prev_before);
}

// A child commits in a loop and is killed at a random moment; the vault
// must open afterwards with a document that is a prefix of the commits.
TEST(KillTest, SigkillDuringCommits) {
  testsupport::TempDir tmp;
  auto dir = tmp.path() / "v";
  {
    auto s = storage::create(dir, kVaultId, platform_cred(), 1, {});
    ASSERT_TRUE(s);
  }
  std::mt19937 rng(std::random_device{}());
  int last_seen = -1;
  for (int round = 0; round < 4; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = storage::open(dir, kVaultId, platform_cred());
      if (!s) ::_exit(3);
      int next = static_cast<int>((*s)->vdoc().doc.root("hosts").size());
      for (int i = next;; ++i)
        if (!storage::journal::commit(**s, put_value("k" + std::to_string(i), std::string(i % 500, 'p')))) ::_exit(4);
    }
    ::usleep(20000 + rng() % 200000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    auto s = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(s) << s.error().display();
    auto hosts = (*s)->vdoc().doc.root("hosts");
    int n = static_cast<int>(hosts.size());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(hosts.get_map("k" + std::to_string(i))) << i;
    EXPECT_GE(n, last_seen);
    last_seen = n;
  }
  EXPECT_GT(last_seen, 0);
}

}  // namespace
}  // namespace korvane::vault
