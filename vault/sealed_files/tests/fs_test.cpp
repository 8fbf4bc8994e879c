/*
 * Runs the file operations against real temporary folders and checks both the returned error and
 * what is left on disk. Failures that are hard to provoke come from the fault seam, and contention
 * for locks comes from a forked child or a second open in the same process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "testsupport/testsupport.h"
#include "vault/sealed_files/fs.h"

namespace korvane::vault::sealed_files {
namespace {
using K = VaultError::Kind;
using testsupport::TempDir;

void write_raw(const fs::path& p, std::size_t n, char c = 'x') {
  std::ofstream(p, std::ios::binary) << std::string(n, c);
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The limit is inclusive: 100 bytes pass at 100 and fail at 99. The folder can be opened for
// reading, but is refused because it is not a regular file.
TEST(Fs, ReadFileLimits) {
  TempDir d;
  write_raw(d / "f", 100);
  auto r = read_file(d / "f", 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 100u);
  EXPECT_EQ(read_file(d / "f", 99).error().kind, K::input_too_large);
  EXPECT_EQ(read_file(d / "missing", 99).error().kind, K::storage_failed);
  EXPECT_EQ(read_file(d.path(), 1 << 20).error().kind, K::storage_failed);  // a directory
}

TEST(Fs, AtomicWriteReplacesAndSetsMode) {
  TempDir d;
  write_raw(d / "t", 5);
  crypto::Bytes b = {1, 2, 3};
  bool replaced = false;
  ASSERT_TRUE(write_file_atomic(d / "t", b, &replaced));
  EXPECT_TRUE(replaced);
  EXPECT_EQ(slurp(d / "t"), std::string("\1\2\3"));
  EXPECT_FALSE(fs::exists(d / "t.tmp"));
  struct stat st {};
  // Shows that the file does not exist yet, so the mode seen below comes from the write that
  // creates it.
  ASSERT_EQ(::stat((d / "fresh").c_str(), &st), -1);
  ASSERT_TRUE(write_file_atomic(d / "fresh", b));
  ASSERT_EQ(::stat((d / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The exclusive open of t.tmp fails, and both files must keep their bytes: a temporary left by
// someone else is not removed.
TEST(Fs, StaleTemporaryBlocksWrite) {
  TempDir d;
  write_raw(d / "t", 3, 'a');
  write_raw(d / "t.tmp", 4, 'b');
  crypto::Bytes b = {9};
  EXPECT_EQ(write_file_atomic(d / "t", b).error().kind, K::storage_failed);
  EXPECT_EQ(slurp(d / "t"), "aaa");
  EXPECT_EQ(slurp(d / "t.tmp"), "bbbb");
}

TEST(Fs, BadTargets) {
  crypto::Bytes b = {1};
  EXPECT_EQ(write_file_atomic("noparent", b).error().kind, K::storage_failed);
  EXPECT_EQ(write_file_atomic("/tmp/..", b).error().kind, K::storage_failed);
  // The length 8 is given because a string built from the literal alone would end at the NUL.
  EXPECT_EQ(write_file_atomic(fs::path(std::string("/tmp/a\0b", 8)), b).error().kind, K::storage_failed);
}

// The fault seam: a failed write, fsync or rename leaves the old content and
// no temporary; a failed directory flush after the rename reports the error
// but tells the caller the target was replaced.
TEST(Fs, FaultsDuringAtomicWrite) {
  // nth picks the step: the first fsync is the temporary file, before the rename, and the second
  // is the parent folder, after it. Only the latter expects replaced to be true.
  struct Case { faults::Op op; int nth; bool replaced; };
  for (auto c : {Case{faults::Op::write, 1, false}, Case{faults::Op::fsync, 1, false},
                 Case{faults::Op::rename, 1, false}, Case{faults::Op::fsync, 2, true}}) {
    TempDir d;
    write_raw(d / "t", 3, 'a');
    crypto::Bytes b = {'n', 'e', 'w'};
    faults::arm(c.op, c.nth);
    bool replaced = false;
    auto r = write_file_atomic(d / "t", b, &replaced);
    // Disarmed before the assertions, as ASSERT_FALSE leaves the test at once and the process-wide
    // fault would reach later tests.
    faults::disarm();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::storage_failed);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(slurp(d / "t"), c.replaced ? "new" : "aaa");
    EXPECT_FALSE(fs::exists(d / "t.tmp"));
  }
}

TEST(Fs, EnsureDirCreatesParents0700) {
  TempDir d;
  ASSERT_TRUE(ensure_dir(d / "a/b/c"));
  struct stat st {};
  ASSERT_EQ(::stat((d / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_dir(d / "a/b/c"));
  write_raw(d / "file", 1);
  // mkdir reports EEXIST for a plain file as for a folder; the closing folder check is what
  // refuses it.
  EXPECT_FALSE(ensure_dir(d / "file"));
}

// A forked child holds LOCK; the parent waits about 250 ms, then gives up;
// once the child lets go the lock is free.
TEST(Fs, LockHeldByAnotherProcess) {
  TempDir d;
  // ready carries the child's result, so the parent does not try before the lock is taken; release
  // keeps the child alive, and so holding, until the parent has timed its attempt.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto fd = lock_dir(d.path());
    char c = fd ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto t0 = std::chrono::steady_clock::now();
  auto r = lock_dir(d.path());
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::already_open);
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been reaped by now, so its descriptors are closed and both locks are free.
  EXPECT_TRUE(lock_dir(d.path()));
  struct stat st {};
  ASSERT_EQ(::stat((d / "LOCK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int f : {ready[0], ready[1], release[0], release[1]}) ::close(f);
}

// A flock belongs to the open, not to the process, so a second lock_dir here competes like a
// stranger and waits out its 250 ms.
TEST(Fs, SecondOpenInSameProcessIsRefused) {
  TempDir d;
  auto a = lock_dir(d.path());
  ASSERT_TRUE(a);
  EXPECT_EQ(lock_dir(d.path()).error().kind, K::already_open);
  a->reset();
  EXPECT_TRUE(lock_dir(d.path()));
}

TEST(Fs, CreationLockExcludesAndIsNotTruncated) {
  TempDir d;
  write_raw(d / "creation.lock", 4);
  auto a = creation_lock(d.path(), false);
  ASSERT_TRUE(a);
  // wait must be false here: a bare descriptor is not in the registry of held creation locks, so a
  // waiting call on this thread would block on itself.
  EXPECT_EQ(creation_lock(d.path(), false).error().kind, K::already_open);
  a->reset();
  EXPECT_TRUE(creation_lock(d.path(), false));
  // The four bytes written at the start must survive three opens of the lock file.
  EXPECT_EQ(fs::file_size(d / "creation.lock"), 4u);
}

// Folders are used because plain rename(2) would replace an empty one without an error. The second
// call shows that the same source moves once the target name is free.
TEST(Fs, RenameNoReplaceKeepsExistingEmptyDirectory) {
  TempDir d;
  fs::create_directory(d / "src");
  fs::create_directory(d / "dst");
  int e = rename_noreplace(d / "src", d / "dst");
  EXPECT_EQ(e, EEXIST);
  EXPECT_TRUE(fs::exists(d / "src"));
  EXPECT_EQ(rename_noreplace(d / "src", d / "dst2"), 0);
}

}  // namespace
}  // namespace korvane::vault::sealed_files
