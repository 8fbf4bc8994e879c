// Newest journal entries gone from the disk, found through how far this
// device knew the journal had got; and a second copy of the program taking
// the vault while the first still has it open.
#include <sys/wait.h>
#include <unistd.h>

#include "vault/merge/journal_merge.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace fs = std::filesystem;

using LostEntries = VaultFixture;

void remove_entries(const fs::path& dir, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t q = from; q <= to; ++q) ASSERT_TRUE(fs::remove(dir / "journal" / storage::entry_name(q))) << q;
}

// Runs `body` in a child process; `crash` leaves a vault without closing it.
void crash(std::unique_ptr<storage::Storage>& s) { (void)s.release(); }
void in_child(const std::function<bool()>& body) {
  pid_t child = ::fork();
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LostEntries, NewestEntriesRemovedAfterACloseAreCounted) {
  commit_n(70);  // snapshots at 32 and 64: the journal holds 33 to 70
  s.reset();
  const auto pristine = tmp.path() / "pristine";
  fs::copy(dir, pristine, fs::copy_options::recursive);
  for (std::uint64_t n : {1u, 3u, 6u}) {
    SCOPED_TRACE(n);
    fs::remove_all(dir);
    fs::copy(pristine, dir, fs::copy_options::recursive);
    remove_entries(dir, 71 - n, 70);
    auto r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r) << r.error().display();
    const auto& report = (*r)->open_report();
    EXPECT_EQ(report.entries_missing, n);
    EXPECT_FALSE(report.fell_back_to_prev);
    EXPECT_TRUE(report.entries_set_aside.empty());
    EXPECT_EQ((*r)->current_seq(), 70 - n);
    // Told once; the next commit takes the first missing number.
    r->reset();
    r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->open_report().entries_missing, 0u);
    ASSERT_TRUE(storage::journal::commit(**r, put_value("after", "a")));
    EXPECT_EQ((*r)->current_seq(), 71 - n);
    r->reset();
    r = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->open_report().entries_missing, 0u);
    EXPECT_TRUE((*r)->vdoc().doc.root("hosts").get_map("after"));
  }
}

// Without a close, a snapshot and the owner's timer are what tell how far
// the journal got; entries after the last of them go unnoticed.
TEST_F(LostEntries, WithoutACloseTheLastRecordCounts) {
  s.reset();
  in_child([&] {
    auto o = storage::open(dir, kVaultId, platform_cred());
    if (!o) return false;
    for (int i = 0; i < 5; ++i)
      if (!storage::journal::commit(**o, put_value("h" + std::to_string(i), "v"))) return false;
    if (!(*o)->record_durable()) return false;
    for (int i = 5; i < 7; ++i)
      if (!storage::journal::commit(**o, put_value("h" + std::to_string(i), "v"))) return false;
    const bool ok = (*o)->recorded_seq() == 5;
    crash(*o);
    return ok;
  });
  remove_entries(dir, 4, 7);
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)->current_seq(), 3u);
  EXPECT_EQ((*r)->open_report().entries_missing, 2u);
}

TEST_F(LostEntries, SnapshotRecordsWithoutACloseAndPrevStillCounts) {
  s.reset();
  in_child([&] {
    auto o = storage::open(dir, kVaultId, platform_cred());
    if (!o) return false;
    for (int i = 0; i < 64; ++i)
      if (!storage::journal::commit(**o, put_value("h" + std::to_string(i), "v"))) return false;
    const bool ok = (*o)->saved_seq() == 64 && (*o)->recorded_seq() == 64;
    crash(*o);
    return ok;
  });
  // state.bin gone: state.bin.prev at 32 and the journal after it rebuild all
  // but the five newest.
  fs::remove(dir / "state.bin");
  remove_entries(dir, 60, 64);
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->open_report().fell_back_to_prev);
  EXPECT_EQ((*r)->current_seq(), 59u);
  EXPECT_EQ((*r)->open_report().entries_missing, 5u);
}

// A damaged newest entry is set aside, not counted again as missing.
TEST_F(LostEntries, EntrySetAsideIsNotCountedTwice) {
  commit_n(10);
  s.reset();
  const auto eighth = dir / "journal" / storage::entry_name(8);
  write_bytes(eighth, read_bytes(eighth).substr(0, 50));
  remove_entries(dir, 9, 10);
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)->open_report().entries_set_aside, std::vector<std::string>{storage::entry_name(8)});
  EXPECT_EQ((*r)->open_report().entries_missing, 2u);
  EXPECT_EQ((*r)->current_seq(), 7u);
}

// A vault from before the record says nothing until it has one.
TEST_F(LostEntries, OlderVaultWithoutTheRecord) {
  commit_n(4);
  auto& secrets = inside(*s).device_keys.secrets;
  std::erase_if(secrets, [](const records::LocalSecret& x) { return x.name == "journal_reached"; });
  ASSERT_TRUE(unlock::save_device_keys(dir, s->keys(), s->device_keys()));
  inside(*s).current_seq = 0;  // nothing more recorded at the close
  s.reset();
  remove_entries(dir, 4, 4);
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)->open_report().entries_missing, 0u);
  EXPECT_EQ((*r)->recorded_seq(), 0u);
  r->reset();
  remove_entries(dir, 3, 3);
  r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->open_report().entries_missing, 1u);
}

using LockTaken = VaultFixture;

// The LOCK deleted under an older copy (one that locks only LOCK), a second
// copy opens and writes. The first keeps its
// changes in memory, writes nothing, and once the second is gone takes the
// LOCK back and saves them on top of the second's.
TEST_F(LockTaken, ChangesWaitInMemoryUntilTheLockIsTakenBack) {
  commit_n(1);
  hold_lock_file_only(*s);
  fs::remove(dir / "LOCK");
  auto second = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(second) << second.error().display();
  ASSERT_TRUE(storage::journal::commit(**second, put_value("second", "b")));
  const auto keys_of_second = read_bytes(dir / "device.keys");

  auto r = storage::journal::commit(*s, put_value("first", "a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::lock_taken);
  EXPECT_EQ(CodedError::from_vault(r.error()).key, "vault.lock_taken");
  EXPECT_TRUE(s->lock_taken());
  EXPECT_TRUE(s->has_unsaved());
  EXPECT_TRUE(s->vdoc().doc.root("hosts").get_map("first"));
  // A later change waits with it; none reaches the disk.
  EXPECT_EQ(storage::journal::commit(*s, put_value("first2", "c")).error().kind, K::lock_taken);
  EXPECT_EQ(s->save_state().error().kind, K::lock_taken);
  EXPECT_EQ(s->record_durable().error().kind, K::lock_taken);
  EXPECT_EQ(names_in(dir / "journal"), (std::vector<std::string>{storage::entry_name(1), storage::entry_name(2)}));
  EXPECT_EQ(read_bytes(dir / "device.keys"), keys_of_second);

  // Still held by the second copy.
  EXPECT_EQ(s->retake_lock().error().kind, K::already_open);
  EXPECT_TRUE(s->lock_taken());
  second->reset();
  ASSERT_TRUE(s->retake_lock());
  EXPECT_FALSE(s->lock_taken());
  EXPECT_FALSE(s->has_unsaved());
  EXPECT_EQ(s->current_seq(), 3u);
  for (const char* k : {"first", "first2", "second"}) EXPECT_TRUE(s->vdoc().doc.root("hosts").get_map(k)) << k;
  ASSERT_TRUE(storage::journal::commit(*s, put_value("after", "d")));

  auto back = reopen();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)->current_seq(), 4u);
  EXPECT_EQ((*back)->open_report().entries_missing, 0u);
  for (const char* k : {"first", "first2", "second", "after"})
    EXPECT_TRUE((*back)->vdoc().doc.root("hosts").get_map(k)) << k;
}

// A merge of other devices' changes found the LOCK taken: kept in memory and
// written with the first entry after the LOCK is ours again.
TEST_F(LockTaken, MergeWaitsToo) {
  commit_n(1);
  hold_lock_file_only(*s);
  fs::remove(dir / "LOCK");
  {
    auto second = storage::open(dir, kVaultId, platform_cred());
    ASSERT_TRUE(second);
    auto before = s->vdoc().doc.version_vector();
    ASSERT_TRUE(s->vdoc_for_merge().doc.root("hosts").child_map("merged")->set("name", std::string("m")));
    s->vdoc_for_merge().doc.commit();
    EXPECT_EQ(merge::save_after_merge(*s, before, nullptr).error().kind, K::lock_taken);
    EXPECT_TRUE(s->has_unsaved());
  }
  ASSERT_TRUE(s->retake_lock());
  auto back = reopen();
  ASSERT_TRUE(back);
  EXPECT_TRUE((*back)->vdoc().doc.root("hosts").get_map("merged"));
}

// Two real processes: the second copy's writes survive the first's close (an
// older copy's), which writes nothing once its LOCK is gone.
TEST_F(LockTaken, FirstCopyClosingAfterwardsChangesNothing) {
  commit_n(2);
  hold_lock_file_only(*s);
  fs::remove(dir / "LOCK");
  in_child([&] {
    auto o = storage::open(dir, kVaultId, platform_cred());
    if (!o) return false;
    for (int i = 0; i < 3; ++i)
      if (!storage::journal::commit(**o, put_value("child" + std::to_string(i), "v"))) return false;
    o->reset();  // closes: records 5
    return true;
  });
  EXPECT_FALSE(storage::journal::commit(*s, put_value("first", "a")));
  const auto keys_after_child = read_bytes(dir / "device.keys");
  s.reset();
  EXPECT_EQ(read_bytes(dir / "device.keys"), keys_after_child);
  auto r = storage::open(dir, kVaultId, platform_cred());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->current_seq(), 5u);
  EXPECT_EQ((*r)->open_report().entries_missing, 0u);
  EXPECT_EQ((*r)->recorded_seq(), 5u);
}

}  // namespace
}  // namespace korvane::vault
