// The folder back end on the machine's file systems: atomic placement, the
// create-only race, versions that change with every write, no temporary file
// left after a failure, and no way out of the root through a symbolic link.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async/runtime.h"
#include "sync/storage/folder.h"
#include "testsupport/testsupport.h"

namespace korvane::sync::storage {
namespace {

namespace fs = std::filesystem;
using K = StorageError::Kind;
using testsupport::TempDir;

std::vector<std::uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

// Looks through the whole tree for names containing .tmp-, wherever a failed write may have left
// one. The iterator does not descend into linked directories, so a tree outside has to be passed
// in by itself.
std::vector<std::string> names_with_tmp(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// A function that returns a value cannot use ASSERT, so a failed open is recorded with EXPECT and
// returned as null. Callers must assert the pointer before they use it.
std::shared_ptr<FolderBackend> open_store(const fs::path& p) {
  auto r = FolderBackend::open_now(p);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : nullptr;
}

TEST(ObjectKey, AcceptsOnlyPlainRelativeKeys) {
  const std::string k200(200, 'a');
  // 200 characters is the longest key; one more is refused. The key with a zero byte is built with
  // an explicit length, since a plain literal would end at the zero and test just "a".
  struct Case { std::string key; bool ok; } cases[] = {
      {k200, true}, {k200 + "a", false}, {"", false}, {"Meta.json", false}, {"a b", false},
      {"/a", false}, {"a/", false}, {"a//b", false}, {"a/./b", false}, {"a/../b", false}, {"..", false},
      {"log/dev-1_2.x/000.json", true}, {"a\\b", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = validate_object_key(c.key);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.key;
    if (!r) { EXPECT_EQ(r.error().kind, K::invalid_path); }
  }
  // Unlike a key, a prefix may be empty or end in a slash; an empty segment is still refused.
  EXPECT_TRUE(validate_prefix(""));
  EXPECT_TRUE(validate_prefix("log/"));
  EXPECT_FALSE(validate_prefix("log//"));
}

TEST(FolderBackend, OpeningNeedsAnExistingDirectoryAndLeavesNoProbe) {
  TempDir d("korvane-folder");
  auto missing = FolderBackend::open_now(d.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, K::not_found);
  // A plain file in place of the directory is reported just like a missing path.
  testsupport::write_file(d.path() / "file", "x");
  auto file = FolderBackend::open_now(d.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, K::not_found);
  // The failed open must not have created the directory it was asked for.
  EXPECT_FALSE(fs::exists(d.path() / "absent"));

  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  // Opening creates the store's own two directory levels inside the chosen folder and removes
  // whatever it used to probe the file system.
  EXPECT_TRUE(fs::is_directory(d.path() / "korvane-vault" / "v1"));
  EXPECT_TRUE(fs::is_empty(d.path() / "korvane-vault" / "v1"));
  const auto caps = store->capabilities();
  EXPECT_TRUE(caps.conditional_writes);  // hard links work on /tmp
  EXPECT_TRUE(caps.local_store);
  EXPECT_EQ(store->poll_interval(), std::chrono::seconds(15));
}

TEST(FolderBackend, PreconditionsDecideAndFailuresLeaveNoTrace) {
  TempDir d("korvane-folder");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  auto v1 = store->write_now("log/a/1.json", b("one"), CreateOnly{});
  ASSERT_TRUE(v1) << v1.error().display();
  auto read = store->read_now("log/a/1.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, b("one"));
  // Write, read and list must agree on the version, because a version from one of them may be
  // given back as the precondition of the next write.
  EXPECT_EQ(read->version, *v1);
  auto listed = store->list_now("");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (ObjectInfo{"log/a/1.json", *v1, 3}));

  auto again = store->write_now("log/a/1.json", b("two"), CreateOnly{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, K::already_exists);
  EXPECT_EQ(store->read_now("log/a/1.json")->bytes, b("one"));

  // v1 matches and the write goes through, which makes v1 stale for the next attempt.
  auto v2 = store->write_now("log/a/1.json", b("two"), IfVersion{*v1});
  ASSERT_TRUE(v2);
  EXPECT_NE(*v2, *v1);
  auto stale = store->write_now("log/a/1.json", b("three"), IfVersion{*v1});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, K::conflict);
  // A version expected of an object that does not exist is a conflict, not a missing object.
  auto absent = store->write_now("log/a/2.json", b("x"), IfVersion{*v1});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, K::conflict);
  // Checked after three refused writes, so it covers the failing paths as well as the good ones.
  EXPECT_TRUE(names_with_tmp(d.path()).empty());

  EXPECT_TRUE(store->remove_now("log/a/1.json"));
  EXPECT_TRUE(store->remove_now("log/a/1.json"));  // absent: done
  EXPECT_TRUE(store->remove_now("never/there"));
  // Deleting the last object leaves its directories in place.
  EXPECT_TRUE(fs::is_directory(store->root() / "log" / "a"));
}

TEST(FolderBackend, ListingFiltersByPrefixAndSkipsLinks) {
  TempDir d("korvane-folder");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  // logs/3 is there to tell the prefix "log/" from the prefix "log".
  for (const char* k : {"meta.json", "log/1", "log/2", "logs/3", "snap/x/1"})
    ASSERT_TRUE(store->write_now(k, b(k), Overwrite{}));
  fs::create_symlink(store->root() / "meta.json", store->root() / "log" / "link");
  // Sorted, so that the comparisons do not depend on the order of the listing. A failed listing
  // gives an empty list, which the expectations below then reject.
  auto keys = [&](const std::string& prefix) {
    std::vector<std::string> out;
    auto listed = store->list_now(prefix);
    if (!listed) return out;
    for (const auto& i : *listed) out.push_back(i.key);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(keys(""), (std::vector<std::string>{"log/1", "log/2", "logs/3", "meta.json", "snap/x/1"}));
  EXPECT_EQ(keys("log/"), (std::vector<std::string>{"log/1", "log/2"}));
  // A prefix is matched as text, not as a directory, so "log" takes in logs/3 too.
  EXPECT_EQ(keys("log"), (std::vector<std::string>{"log/1", "log/2", "logs/3"}));
  auto bad = store->list_now("log//");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::invalid_path);
}

// A shared folder is written by other programs too: a symbolic link planted
// in it must not carry a read, write or delete outside the root.
TEST(FolderBackend, SymbolicLinksInTheStoreLeadNowhere) {
  TempDir d("korvane-folder");
  TempDir outside("korvane-outside");
  testsupport::write_file(outside.path() / "secret", "outside");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  // The two links cover both places one can sit in a key: "dir" as a directory on the way, "file"
  // as the last part.
  fs::create_symlink(outside.path(), store->root() / "dir");
  fs::create_symlink(outside.path() / "secret", store->root() / "file");

  EXPECT_FALSE(store->write_now("dir/secret", b("overwritten"), Overwrite{}));
  EXPECT_FALSE(store->write_now("dir/new", b("new"), Overwrite{}));
  EXPECT_FALSE(store->read_now("dir/secret"));
  EXPECT_FALSE(store->read_now("file"));
  EXPECT_FALSE(store->remove_now("dir/secret"));
  EXPECT_EQ(testsupport::read_file(outside.path() / "secret"), "outside");
  // Refusing is not enough: the outside directory must show no new object and no temporary file
  // either, as a write could have created one before it failed.
  EXPECT_FALSE(fs::exists(outside.path() / "new"));
  EXPECT_TRUE(names_with_tmp(outside.path()).empty());

  // An overwrite replaces the link itself, never what it points at.
  ASSERT_TRUE(store->write_now("file", b("mine"), Overwrite{}));
  EXPECT_FALSE(fs::is_symlink(store->root() / "file"));
  EXPECT_EQ(testsupport::read_file(outside.path() / "secret"), "outside");

  // The store's own directories count too.
  TempDir d2("korvane-folder");
  fs::create_directories(d2.path() / "korvane-vault");
  fs::create_symlink(outside.path(), d2.path() / "korvane-vault" / "v1");
  // With v1 itself a link, every object would land outside, so opening fails before any object is
  // touched.
  EXPECT_FALSE(FolderBackend::open_now(d2.path()));
}

// On a file system with whole-second times two rewrites of the same size keep
// their mtime; the version must still change.
TEST(FolderBackend, VersionsChangeWhenTheTimeDoesNot) {
  TempDir d("korvane-folder");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  // Both contents have four bytes, so the size cannot tell the two writes apart.
  auto v1 = store->write_now("k", b("aaaa"), Overwrite{});
  ASSERT_TRUE(v1);
  struct stat st1{};
  ASSERT_EQ(::stat((store->root() / "k").c_str(), &st1), 0);
  auto v2 = store->write_now("k", b("bbbb"), Overwrite{});
  ASSERT_TRUE(v2);
  const timespec times[2] = {st1.st_atim, st1.st_mtim};
  // Puts back the times of the first write, so modification time and size now match v1 while the
  // content differs. The version has to rest on something more than these two.
  ASSERT_EQ(::utimensat(AT_FDCWD, (store->root() / "k").c_str(), times, 0), 0);
  // Read again instead of using v2, because resetting the times may have changed the version once
  // more.
  auto now = store->read_now("k");
  ASSERT_TRUE(now && now->version);
  EXPECT_NE(*now->version, *v1);
  // The precondition has to see the rewrite too; otherwise this write would overwrite "bbbb" on
  // the word of a stale version.
  auto stale = store->write_now("k", b("cccc"), IfVersion{*v1});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, K::conflict);
  EXPECT_TRUE(store->write_now("k", b("cccc"), IfVersion{*now->version}));

  // Before 1970: listed without a version.
  const timespec old[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (store->root() / "k").c_str(), old, 0), 0);
  auto listed = store->list_now("");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE((*listed)[0].version);
}

TEST(FolderBackend, SizeLimitIsExact) {
  TempDir d("korvane-folder");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  // Starts one byte over the limit; pop_back then brings it to exactly the limit, which must pass.
  std::vector<std::uint8_t> big(max_object_size + 1, 'x');
  auto over = store->write_now("big", big, Overwrite{});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, K::too_large);
  EXPECT_TRUE(fs::is_empty(store->root()));
  big.pop_back();
  ASSERT_TRUE(store->write_now("big", big, Overwrite{}));
  auto r = store->read_now("big");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes.size(), max_object_size);
  // Grows the stored file by one byte behind the store's back, so the read has to enforce the
  // limit by itself.
  ASSERT_EQ(::truncate((store->root() / "big").c_str(), static_cast<off_t>(max_object_size + 1)), 0);
  auto too = store->read_now("big");
  ASSERT_FALSE(too);
  EXPECT_EQ(too.error().kind, K::too_large);
}

// Of two processes creating the same key, exactly one wins.
TEST(FolderBackend, TwoCreateOnlyWritersOneWins) {
  TempDir d("korvane-folder");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  for (int round = 0; round < 20; ++round) {
    // Each round needs a fresh key, since the winner's object stays. Twenty rounds give the two
    // writers more chances to overlap.
    const std::string key = "race/" + std::to_string(round);
    pid_t kids[2];
    for (int i = 0; i < 2; ++i) {
      kids[i] = ::fork();
      if (kids[i] == 0) {
        // The exit code carries the result to the parent: 0 for the winner, 1 for a loser told
        // that the object exists, 2 for any other error. A 2 counts as neither win nor loss and so
        // fails the round. _exit keeps the child from running the exit handlers it inherited from
        // the test program.
        auto r = store->write_now(key, b(i == 0 ? "first" : "second"), CreateOnly{});
        ::_exit(r ? 0 : (r.error().kind == K::already_exists ? 1 : 2));
      }
    }
    int wins = 0, losses = 0;
    for (pid_t k : kids) {
      int status = 0;
      ::waitpid(k, &status, 0);
      // A child killed by a signal has no exit code to count.
      ASSERT_TRUE(WIFEXITED(status));
      wins += WEXITSTATUS(status) == 0;
      losses += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(losses, 1);
  }
  EXPECT_TRUE(names_with_tmp(d.path()).empty());
}

// A small tmpfs fills up: the write says so and leaves no temporary file.
TEST(FolderBackend, FullFileSystemIsReportedAndCleanedUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir d("korvane-folder");
  const fs::path mnt = d.path() / "small";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs mount here";
  {
    auto store = open_store(mnt);
    ASSERT_TRUE(store);
    // 256 KiB is four times what the 64 KiB file system holds, so the write runs out of space on
    // the way.
    auto r = store->write_now("big", std::vector<std::uint8_t>(256 * 1024, 'x'), Overwrite{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::full);
    EXPECT_TRUE(names_with_tmp(mnt).empty());
    // This fits only if the failed write has given its space back, which a leftover temporary file
    // would prevent.
    EXPECT_TRUE(store->write_now("small", b("fits"), Overwrite{}));
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
}

// A file size limit (ulimit -f) reads as an object too large, and the
// temporary file goes.
TEST(FolderBackend, FileSizeLimitIsTooLarge) {
  TempDir d("korvane-folder");
  auto store = open_store(d.path());
  ASSERT_TRUE(store);
  // The limit holds for a whole process, so it is set in a child and the rest of the test run
  // keeps its own.
  const pid_t kid = ::fork();
  if (kid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 64 KiB, a quarter of the write. With SIGXFSZ ignored, crossing
    // the limit makes the write fail instead of killing the child.
    const rlimit lim{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // The same 256 KiB gets past the object size check in the full file system test, so too_large
    // here comes from the failed write itself.
    auto r = store->write_now("big", std::vector<std::uint8_t>(256 * 1024, 'x'), Overwrite{});
    ::_exit(r ? 0 : r.error().kind == K::too_large ? 1 : 2);
  }
  int status = 0;
  ::waitpid(kid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 1 stands for too_large; 0 would mean the write went through, 2 that it failed for another
  // reason.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(names_with_tmp(d.path()).empty());
  EXPECT_FALSE(fs::exists(store->root() / "big"));
}

// Many network and cloud-drive file systems refuse hard links: the store opens
// without atomic create-only and checks for the object itself.
TEST(FolderBackend, FileSystemWithoutHardLinks) {
  if (::geteuid() != 0 || !fs::exists("/dev/fuse")) GTEST_SKIP() << "FUSE needs root and /dev/fuse";
  auto python = testsupport::find_python("import fusepy");
  if (!python) GTEST_SKIP() << "python3-fusepy is not installed";
  TempDir d("korvane-folder");
  const fs::path src = d.path() / "src", mnt = d.path() / "mnt";
  fs::create_directories(src);
  fs::create_directories(mnt);
  testsupport::Process::Options o;
  // The log is kept so that the wait below can show why a mount did not come up.
  o.stdout_path = d.path() / "fuse.log";
  testsupport::Process fuse({python->string(), KORVANE_SOURCE_DIR "/sync/tests/nolink_fs.py", src.string(), mnt.string()}, o);
  // The mount is up once mnt reports another device number than the directory that holds it;
  // before that, both lie on the same file system.
  auto mounted = [&] {
    struct stat a{}, b{};
    return ::stat(mnt.c_str(), &a) == 0 && ::stat(d.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  };
  ASSERT_TRUE(testsupport::wait_until(mounted, std::chrono::milliseconds(10000))) << testsupport::read_file(d.path() / "fuse.log");
  {
    auto store = open_store(mnt);
    ASSERT_TRUE(store);
    // The probe made on opening finds that links are refused, and the store says so through its
    // capabilities.
    EXPECT_FALSE(store->capabilities().conditional_writes);
    auto v = store->write_now("a/b", b("first"), CreateOnly{});
    ASSERT_TRUE(v) << v.error().display();
    // The second create comes after the first has finished, so checking for the object is enough
    // to refuse it.
    auto again = store->write_now("a/b", b("second"), CreateOnly{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, K::already_exists);
    EXPECT_EQ(store->read_now("a/b")->bytes, b("first"));
    // Looks in the source directory, not through the mount, to see what really reached the disk.
    EXPECT_TRUE(names_with_tmp(src).empty());
    EXPECT_TRUE(names_with_tmp(src / "korvane-vault").empty());
    // Probe files have a name of their own that the .tmp- search does not find, so they are looked
    // for separately.
    for (const auto& e : fs::directory_iterator(src / "korvane-vault" / "v1"))
      EXPECT_EQ(e.path().filename().string().find(".korvane-probe-"), std::string::npos);
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
  // The file system process is stopped after the unmount, once it has nothing left to serve.
  fuse.stop();
}

TEST(FolderBackend, AsyncOperationsRunOnThePool) {
  TempDir d("korvane-folder");
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto opened = asio::co_spawn((*rt)->executor(), FolderBackend::open(d.path()), asio::use_future).get();
  ASSERT_TRUE(opened);
  // Held as the base type, so the calls below go through the interface shared by the back ends.
  std::shared_ptr<StorageBackend> store = *opened;
  auto v = asio::co_spawn((*rt)->executor(), store->write("a/b", b("async"), CreateOnly{}), asio::use_future).get();
  ASSERT_TRUE(v);
  auto r = asio::co_spawn((*rt)->executor(), store->read("a/b"), asio::use_future).get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, *v);
  // An upper-case key is refused through the asynchronous call too, as an error result and not as
  // an exception.
  auto bad = asio::co_spawn((*rt)->executor(), store->read("A"), asio::use_future).get();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::invalid_path);
  // A folder reports no conflict versions, and resolving one succeeds even for "x", which was
  // never written.
  auto conflicts = asio::co_spawn((*rt)->executor(), store->conflict_versions("a/b"), asio::use_future).get();
  ASSERT_TRUE(conflicts);
  EXPECT_TRUE(conflicts->empty());
  EXPECT_TRUE(asio::co_spawn((*rt)->executor(), store->resolve_conflict("x", std::nullopt), asio::use_future).get());
}

}  // namespace
}  // namespace korvane::sync::storage
