/*
 * Exercises the code that finds the home folder, locates the one vault folder and opens transfer
 * journals, using real files in temporary folders. The file tests build a valid layout, change one
 * property at a time and expect a specific error key. For journals, the order of opening and
 * closing matters, because an open journal holds a lock that a second open runs into, in the same
 * process or another.
 */
#include "common/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/testsupport.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
// lstat looks at a link itself and not at its target, and the mask drops the file type, leaving
// only the permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(HomeDir, Rules) {
  auto env = [](std::map<std::string, std::string> m) {
    // The map is captured by value, so the returned pointers stay valid as long as the lambda
    // exists.
    return [m](const char* n) -> const char* {
      auto it = m.find(n);
      return it == m.end() ? nullptr : it->second.c_str();
    };
  };
  EXPECT_EQ(home_dir_from(env({{"HOME", "/home/a"}})), fs::path("/home/a"));
  EXPECT_EQ(home_dir_from(env({{"HOME", "rel"}})), std::nullopt);
  // A relative HOME is skipped and USERPROFILE is tried next.
  EXPECT_EQ(home_dir_from(env({{"HOME", "rel"}, {"USERPROFILE", "/p"}})), fs::path("/p"));
  EXPECT_EQ(home_dir_from(env({{"HOME", "/bad\xff"}})), std::nullopt);
  EXPECT_EQ(home_dir_from(env({})), std::nullopt);
}

const std::string kId = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kId2 = "01890a5d-ac96-774b-bcce-b302099a8058";

TEST(VaultDir, Locate) {
  TempDir dir;
  auto none = vault_dir::locate(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fs::create_directories(dir / "vault" / kId);
  // Entries whose names are not ids are ignored, so these two files do not disturb the search.
  write(dir / "vault" / "notes.txt", "");
  write(dir / "vault" / "creation.lock", "");
  auto one = vault_dir::locate(dir.path());
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)->to_string(), kId);

  bool settled = false;
  EXPECT_TRUE(vault_dir::locate(dir.path(), [&](const fs::path& v) -> Result<void> { settled = v == dir / "vault"; return {}; }));
  EXPECT_TRUE(settled);
  // The callback's own error is not passed on: vault_corrupt comes back as core.local_io.
  EXPECT_EQ(vault_dir::locate(dir.path(), [](const fs::path&) -> Result<void> { return fail_core(ErrorCode::vault_corrupt); }).error().key, "core.local_io");

  // With two vault folders there is no single answer, so locate fails instead of picking one.
  fs::create_directories(dir / "vault" / kId2);
  EXPECT_EQ(vault_dir::locate(dir.path()).error().key, "core.invalid_input");

  TempDir d2;
  fs::create_directories(d2 / "vault");
  // Unlike notes.txt, this file has a valid id as its name, so it is an error and not skipped.
  write(d2 / "vault" / kId, "");
  EXPECT_EQ(vault_dir::locate(d2.path()).error().key, "core.invalid_input");
  TempDir d3;
  fs::create_directories(d3 / "vault" / "real");
  fs::create_directory_symlink(d3 / "vault" / "real", d3 / "vault" / kId);
  EXPECT_EQ(vault_dir::locate(d3.path()).error().key, "core.invalid_input") << "a link is not a vault folder";
}

// Tries to open the journal in a forked child; the child's exit code is the result.
int open_in_child(const fs::path& base, const RecordId& id) {
  // The child opens the file by itself, as another program would. It leaves through _exit, so it
  // neither runs the test program's exit handlers nor writes its buffered output twice. Exit code
  // 0 means opened, 1 locked and 2 any other error.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = transfer_journal::open_file(base, id, false);
    ::_exit(r ? 0 : r.error().code == ErrorCode::already_exists ? 1 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that did not exit normally gives -1, which matches none of the expected codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TransferJournal, CreateOpenAndLock) {
  TempDir dir;
  auto id = RecordId::make();
  EXPECT_EQ(transfer_journal::open_file(dir.path(), id, false).error().key, "core.local_io") << "no folder yet";
  // Creating makes the "transfers" folder but not the base folder above it.
  EXPECT_EQ(transfer_journal::open_file(dir / "missing", id, true).error().key, "core.local_io");
  {
    // f keeps the file open and locked until the end of this block, which the three opens below
    // depend on.
    auto f = transfer_journal::open_file(dir.path(), id, true);
    ASSERT_TRUE(f) << f.error().key;
    EXPECT_EQ(mode_of(dir / "transfers"), 0700u);
    EXPECT_EQ(mode_of(dir / "transfers" / (id.to_string() + ".jsonl")), 0600u);
    EXPECT_EQ(open_in_child(dir.path(), id), 1) << "locked by the parent";
    EXPECT_EQ(transfer_journal::open_file(dir.path(), id, false).error().key, "core.already_exists");
    // Creating needs a new file, so an existing one gives local_io, while opening the locked file
    // gives already_exists.
    EXPECT_EQ(transfer_journal::open_file(dir.path(), id, true).error().key, "core.local_io") << "exists";
  }
  EXPECT_EQ(open_in_child(dir.path(), id), 0) << "free once closed";
  EXPECT_TRUE(transfer_journal::open_file(dir.path(), id, false));
  EXPECT_EQ(transfer_journal::open_file(dir.path(), RecordId::make(), false).error().key, "core.local_io");
}

TEST(TransferJournal, RefusesLooseModesLinksAndHardLinks) {
  TempDir dir;
  auto id = RecordId::make();
  // The result is dropped at once, which closes the file, so the failures below do not come from a
  // lock.
  ASSERT_TRUE(transfer_journal::open_file(dir.path(), id, true));
  const auto file = dir / "transfers" / (id.to_string() + ".jsonl");

  ::chmod((dir / "transfers").c_str(), 0755);
  EXPECT_EQ(transfer_journal::open_file(dir.path(), id, false).error().key, "core.local_io");
  // The folder's mode is checked before creating too, not only before opening.
  EXPECT_EQ(transfer_journal::open_file(dir.path(), RecordId::make(), true).error().key, "core.local_io");
  ::chmod((dir / "transfers").c_str(), 0700);

  ::chmod(file.c_str(), 0640);
  EXPECT_EQ(transfer_journal::open_file(dir.path(), id, false).error().key, "core.local_io");
  ::chmod(file.c_str(), 0600);

  // The second name raises the link count to 2 and the open is refused; once it is removed, the
  // same file opens again.
  fs::create_hard_link(file, dir / "second-name");
  EXPECT_EQ(transfer_journal::open_file(dir.path(), id, false).error().key, "core.local_io");
  fs::remove(dir / "second-name");
  EXPECT_TRUE(transfer_journal::open_file(dir.path(), id, false));

  auto other = RecordId::make();
  // The target has the required mode 0600, so the refusal can only be due to the link. The linked
  // folder below gets 0700 for the same reason.
  write(dir / "elsewhere", "");
  ::chmod((dir / "elsewhere").c_str(), 0600);
  fs::create_symlink(dir / "elsewhere", dir / "transfers" / (other.to_string() + ".jsonl"));
  EXPECT_EQ(transfer_journal::open_file(dir.path(), other, false).error().key, "core.local_io");

  TempDir d2;
  fs::create_directory(d2 / "real");
  ::chmod((d2 / "real").c_str(), 0700);
  fs::create_directory_symlink(d2 / "real", d2 / "transfers");
  EXPECT_EQ(transfer_journal::open_file(d2.path(), id, true).error().key, "core.local_io");
}

}  // namespace
}  // namespace korvane
