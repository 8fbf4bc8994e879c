/*
 * Writes small sets of files through write_folder into fresh temporary folders and inspects what
 * is on disk afterwards. The successful runs check names, contents and permission bits. The
 * failing runs check the error, its coded form and that neither a half-made export nor a working
 * folder remains. Since write_folder empties the map it is given, a test that exports twice builds
 * a new map for each call. Some tests change process-wide state, the umask or the current folder,
 * and put it back before an assertion can return.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/hostbook/export_folder.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook::export_folder {
namespace {
namespace fs = std::filesystem;
using testsupport::TempDir;

SecretBytes bytes(std::string_view s) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Gives the permission bits as octal text, such as "700", cut at the newline that stat prints. A
// failed stat is reported but does not end the test.
std::string mode_of(const fs::path& p) {
  auto r = testsupport::run_stdout({"stat", "-c", "%a", p.string()});
  EXPECT_EQ(r.status, 0) << r.errors;
  return r.output.substr(0, r.output.find('\n'));
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Looks only at direct children, where a working folder would be recognised by its prefix.
bool leftovers(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(kWorkPrefix)) return true;
  return false;
}

ExportFiles sample() {
  ExportFiles f;
  f.emplace("known_hosts", bytes("[127.0.0.1]:22 ssh-ed25519 AAAA\n"));
  f.emplace("keys/work", bytes("private\n"));
  f.emplace("keys/work.pub", bytes("ssh-ed25519 AAAA work\n"));
  f.emplace("ssh_config", bytes("Host a\n"));
  return f;
}

TEST(ExportFolder, FilesAre0600InsideA0700FolderAndKeysFolder) {
  TempDir d("korvane-exportdir");
  // With a umask of 0 the system strips no bits, so the modes read below are exactly those the
  // export asked for.
  const mode_t old = ::umask(0);  // a permissive umask widens nothing
  auto files = sample();
  auto r = write_folder(d.path(), files, true);
  ::umask(old);
  // The umask is already restored here, because a failed ASSERT returns at once and would leave 0
  // in force for later tests.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, d.path() / "korvane-export");
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(entries(d.path()), std::set<std::string>{"korvane-export"});
  EXPECT_EQ(entries(*r), (std::set<std::string>{"keys", "known_hosts", "ssh_config"}));
  EXPECT_EQ(entries(*r / "keys"), (std::set<std::string>{"work", "work.pub"}));
  EXPECT_EQ(mode_of(*r), "700");
  EXPECT_EQ(mode_of(*r / "keys"), "700");
  for (const char* f : {"known_hosts", "ssh_config", "keys/work", "keys/work.pub"}) EXPECT_EQ(mode_of(*r / f), "600") << f;
  EXPECT_EQ(testsupport::read_file(*r / "keys/work"), "private\n");
}

// The last argument asks for the keys folder, which is made even when no file goes into it.
TEST(ExportFolder, EmptyMapGivesOnlyAnEmptyKeysFolder) {
  TempDir d("korvane-exportdir");
  ExportFiles none;
  auto r = write_folder(d.path(), none, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(entries(*r), std::set<std::string>{"keys"});
  EXPECT_TRUE(fs::is_empty(*r / "keys"));
}

TEST(ExportFolder, ASecondExportIsRefusedAndLeavesNothingBehind) {
  TempDir d("korvane-exportdir");
  auto first = sample();
  ASSERT_TRUE(write_folder(d.path(), first, true));
  auto second = sample();
  auto r = write_folder(d.path(), second, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_EQ(to_coded(r.error()).code, ErrorCode::already_exists);
  EXPECT_FALSE(leftovers(d.path()));
  // The map is emptied on refusal too, so the caller cannot retry with the same one.
  EXPECT_TRUE(second.empty());
  // Whatever holds the name, a file or a link, is never replaced.
  TempDir e("korvane-exportdir");
  // The link leads to the real export made above. Opening the name would follow it, so this shows
  // that a link counts as a name already taken.
  fs::create_symlink(d.path() / "korvane-export", e.path() / "korvane-export");
  auto third = sample();
  EXPECT_FALSE(write_folder(e.path(), third, true));
  EXPECT_FALSE(leftovers(e.path()));
}

TEST(ExportFolder, RelativeChosenFolderIsResolvedAgainstTheCurrentFolder) {
  TempDir d("korvane-exportdir");
  fs::create_directory(d.path() / "sub");
  const auto cwd = fs::current_path();
  fs::current_path(d.path());
  auto files = sample();
  auto r = write_folder("sub", files, true);
  // The current folder belongs to the whole process and is restored before the first ASSERT.
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(d.path() / "sub/korvane-export/ssh_config"));
}

TEST(ExportFolder, NamesThatLeaveTheFolderAreRefusedBeforeAnythingIsMade) {
  struct Case {
    std::string name;
    bool allowed;
  };
  // The last name needs its explicit length: built from the bare literal, the string would end at
  // the zero byte and be just "a".
  const Case cases[] = {
      {"ssh_config", true},     {"keys/a.pub", true},     {"", false},         {"..", false},
      {"../x", false},          {"keys/../x", false},     {"a..b", false},     {"/etc/x", false},
      {"a/b", false},           {"keys/a/b", false},      {"keys/", false},    {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_allowed(c.name), c.allowed) << c.name;
    // Allowed names are only checked by name_allowed. Each refused one also goes through
    // write_folder in a folder of its own, which must stay empty.
    if (c.allowed) continue;
    TempDir d("korvane-exportdir");
    ExportFiles files;
    files.emplace(c.name, bytes("x"));
    auto r = write_folder(d.path(), files, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(to_coded(r.error()).code, ErrorCode::invalid_input);
    EXPECT_TRUE(fs::is_empty(d.path())) << c.name;
  }
}

TEST(ExportFolder, AFileThatCannotBeCreatedLeavesNothingBehind) {
  // keys/x without the keys folder fails after "known_hosts" was written.
  TempDir d("korvane-exportdir");
  ExportFiles files;
  // The names sort as a_first, keys/x, z_last, so in name order one file comes before the failing
  // one and one after it.
  files.emplace("a_first", bytes("written"));
  files.emplace("keys/x", bytes("x"));
  files.emplace("z_last", bytes("never"));
  // Passing false means no keys folder is made, so creating keys/x fails with "no such file or
  // directory".
  auto r = write_folder(d.path(), files, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::is_empty(d.path()));
  EXPECT_TRUE(files.empty());
}

// Mounts a tmpfs on "mnt" below the given folder for the lifetime of the object. Without root the
// mount is not tried and mounted stays false, which the caller must check before relying on the
// limits.
struct Tmpfs {
  fs::path at;
  bool mounted = false;
  Tmpfs(const fs::path& dir, const char* options, unsigned long flags = 0) : at(dir / "mnt") {
    // The second mount of the test reuses the same folder; create_directory does not treat an
    // existing directory as an error.
    fs::create_directory(at);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
  }
  ~Tmpfs() {
    // A detaching unmount takes the mount out of the tree even if something still holds it open.
    // It runs before the enclosing TempDir goes away, as the TempDir was declared earlier.
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

TEST(ExportFolder, FullOrReadOnlyFileSystemsLeaveNothingBehind) {
  TempDir d("korvane-exportdir");
  {
    Tmpfs small(d.path(), "size=64k");
    if (!small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    ExportFiles files;
    // 256 KiB cannot fit into the 64 KiB file system, so the write runs out of space partway.
    files.emplace("big", SecretBytes(std::size_t{256} * 1024));
    files.emplace("keys/a", bytes("a"));
    auto r = write_folder(small.at, files, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_coded(r.error()).code, ErrorCode::storage_full);
    EXPECT_TRUE(fs::is_empty(small.at));
  }
  {
    Tmpfs ro(d.path(), "size=1m", MS_RDONLY);
    // The skip above has already ruled out a run without root, so a failed mount here is a real
    // failure.
    ASSERT_TRUE(ro.mounted);
    auto files = sample();
    auto r = write_folder(ro.at, files, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::read_only_file_system);
    EXPECT_EQ(to_coded(r.error()).code, ErrorCode::permission_denied);
    EXPECT_TRUE(fs::is_empty(ro.at));
  }
}

}  // namespace
}  // namespace korvane::core::hostbook::export_folder
