/*
 * Downloads from a local server into temporary folders and checks both the reported outcome and
 * what is left on disk. Each offer's size and digest are computed from a body the test chooses, so
 * a mismatch is made by claiming a body the server does not send. For a script installation the
 * download is also unpacked and the `current` link switched, and these tests follow that link to
 * see which version is current. The full-disk case mounts a tmpfs and therefore needs root.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/crypto/hash.h"
#include "update/download.h"
#include "update/tests/feed_server.h"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Server;

// The process number keeps test programs running side by side apart, and the removal clears what
// an earlier process with the same number left.
fs::path temp(const char* name) {
  auto d = fs::path(::testing::TempDir()) / ("download-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Size and digest describe `body`, whatever the server really sends for `url`. The mismatch tests
// rest on that difference.
AvailableUpdate offer_of(const std::string& url, const std::string& body, std::string version = "1.1.0") {
  AvailableUpdate u;
  u.url = url;
  u.size = body.size();
  u.sha256 = crypto::sha256(as_bytes(body));
  u.version = *Version::parse(version);
  return u;
}

// Blocks until the download has ended, so the transport can be passed by reference. After 30 s the
// process is aborted, since returning would leave the coroutine using objects that are gone.
DownloadOutcome run_download(HttpsTransport& t, AvailableUpdate offer, install::InstallKind kind, fs::path target,
                             std::shared_ptr<DownloadProgress> progress = std::make_shared<DownloadProgress>()) {
  auto rt = *async::core_runtime();
  auto fut = asio::co_spawn(rt->executor(), download(*rt, t, std::move(offer), std::move(kind), std::move(target), progress, {}),
                            asio::use_future);
  if (fut.wait_for(30s) != std::future_status::ready) std::abort();
  return fut.get();
}

TEST(UpdateDownload, ADownloadMatchingItsOfferIsMovedIntoPlace) {
  Server s;
  auto t = std::make_shared<HttpsTransport>("korvane/test");
  auto dir = temp("ok");
  fs::path current = dir / "K.AppImage";
  std::ofstream(current) << "running";
  install::InstallKind kind = install::AppImage{current};
  // The server answers /ok/N with N bytes of the letter a, which is what the offer claims here.
  auto offer = offer_of(s.url("/ok/100000"), std::string(100000, 'a'));
  auto target = download_target(kind, offer);
  ASSERT_TRUE(target);
  // The new file lies beside the running AppImage and takes its name from the last part of the
  // URL.
  EXPECT_EQ(*target, dir / "100000");
  auto progress = std::make_shared<DownloadProgress>();
  auto r = run_download(*t, offer, kind, *target, progress);
  ASSERT_EQ(r.kind, DownloadOutcome::Kind::downloaded) << (r.error ? static_cast<int>(r.error->kind) : -1);
  // The counter ends at the full size, 100000 bytes.
  EXPECT_EQ(progress->received.load(), 100000u);
  struct stat st{};
  ASSERT_EQ(::stat(target->c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // an AppImage is made executable
  EXPECT_FALSE(fs::exists(target->string() + ".part"));
}

TEST(UpdateDownload, SizeOrDigestMismatchLeavesNeitherPartNorTarget) {
  Server s;
  auto t = std::make_shared<HttpsTransport>("korvane/test");
  auto dir = temp("bad");
  // `body_claimed` is what the offer describes; the server sends 1000 times the letter a in each
  // case.
  struct Case { const char* what; std::string body_claimed; CheckError::Kind kind; };
  // Claims of 999 and 1001 bytes fail by size. The third claim has the right length, so just the
  // digest can tell it apart.
  for (Case c : {Case{"longer than offered", std::string(999, 'a'), CheckError::Kind::size_mismatch},
                 Case{"shorter than offered", std::string(1001, 'a'), CheckError::Kind::size_mismatch},
                 Case{"other bytes", std::string(1000, 'b'), CheckError::Kind::digest_mismatch}}) {
    auto offer = offer_of(s.url("/ok/1000"), c.body_claimed);
    fs::path target = dir / "pkg";
    auto r = run_download(*t, offer, install::Other{}, target);
    EXPECT_EQ(r.kind, DownloadOutcome::Kind::failed) << c.what;
    ASSERT_TRUE(r.error) << c.what;
    EXPECT_EQ(r.error->kind, c.kind) << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    // The part file must go as well, or a failed download would leave its bytes behind.
    EXPECT_FALSE(fs::exists(target.string() + ".part")) << c.what;
  }
  // A link planted at the part file's name is not followed.
  fs::create_symlink(dir / "elsewhere", dir / "pkg.part");
  // This offer matches what the server sends, so the link is the one reason to fail. It points to
  // a file that does not exist; following it would have created that file.
  auto r = run_download(*t, offer_of(s.url("/ok/10"), std::string(10, 'a')), install::Other{}, dir / "pkg");
  EXPECT_EQ(r.kind, DownloadOutcome::Kind::failed);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(UpdateDownload, AScriptInstallationInstallsAndRestartsIntoTheNewVersion) {
  Server s;
  auto t = std::make_shared<HttpsTransport>("korvane/test");
  auto root = temp("script");
  fs::create_directories(root / "versions/1.0.0/bin");
  // The layout of a script installation: install.json, one folder for each version, and `current`
  // as a relative link to the running one.
  std::ofstream(root / "install.json") << R"({"kind":"script"})";
  std::ofstream(root / "versions/1.0.0/bin/korvane-desktop") << "old";
  fs::create_directory_symlink("versions/1.0.0", root / "current");
  fs::path pkg = root / "pkg.tar.gz";
  // The Python code uses single quotes throughout because the shell command wraps it in double
  // quotes. The size of 3 has to match the bytes of 'new', as addfile copies exactly that many.
  std::string py = "import io, tarfile; t = tarfile.open('" + pkg.string() + "', 'w:gz'); "
                   "i = tarfile.TarInfo('korvane-1.1.0/bin/korvane-desktop'); i.size = 3; i.mode = 0o755; "
                   "t.addfile(i, io.BytesIO(b'new')); t.close()";
  ASSERT_EQ(std::system(("python3 -c \"" + py + "\"").c_str()), 0);
  std::ifstream in(pkg, std::ios::binary);
  // The archive is read back to make the offer: gzip stores a time in its header, so the bytes
  // cannot be known beforehand.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  install::Script layout{root, "1.0.0"};
  auto offer = offer_of(s.url("/file" + pkg.string()), bytes);
  // For this kind the target is a staging folder for the new version and not the path of a file.
  auto target = install::staging_dir(root, "1.1.0");
  ASSERT_TRUE(target);
  auto r = run_download(*t, offer, layout, *target);
  ASSERT_EQ(r.kind, DownloadOutcome::Kind::installed) << (r.error ? static_cast<int>(r.error->kind) : -1);
  // The path to restart goes through `current`, so it stays the same from one version to the next.
  EXPECT_EQ(r.path, root / "current/bin/korvane-desktop");
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.1.0"));
  // The staging folder must be gone once the version is in place.
  EXPECT_FALSE(fs::exists(*target));
}

// A sound download that cannot be installed says why: an archive without the
// program or with a way out of its folder, or a disk too small to hold what it
// unpacks to. The running version stays current.
TEST(UpdateDownload, AnInstallationThatFailsSaysWhetherTheArchiveOrTheDiskWasAtFault) {
  Server s;
  auto t = std::make_shared<HttpsTransport>("korvane/test");
  auto base = temp("install-failed");
  struct Case {
    const char* what;
    const char* name;  // the entry's name in the archive
    std::size_t size;  // bytes of zeros
    // Puts the whole installation on a 1 MiB tmpfs.
    bool small_disk;
    // Expected value of the outcome's `storage`: true when the disk was at fault, false when the
    // archive was.
    bool storage;
  };
  // The last case unpacks to 4 MiB of zeros, which compress to a few kilobytes. The download
  // itself therefore fits on the 1 MiB disk, and just the unpacking runs out of room.
  const Case cases[] = {{"no program", "korvane-1.1.0/bin/other", 3, false, false},
                        {"a way out", "korvane-1.1.0/../../x", 3, false, false},
                        {"a full disk", "korvane-1.1.0/bin/korvane-desktop", 4u << 20, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index names its folder: 0, 1 or 2. The subtraction works because `c` is a
    // reference into the array and not a copy.
    const fs::path dir = base / std::to_string(&c - cases);
    fs::create_directories(dir);
    // The tarball is made outside the layout, which may be the small disk.
    const fs::path pkg = dir / "pkg.tar.gz";
    std::string py = "import io, tarfile; t = tarfile.open('" + pkg.string() + "', 'w:gz'); i = tarfile.TarInfo('" +
                     c.name + "'); i.size = " + std::to_string(c.size) +
                     "; i.mode = 0o755; t.addfile(i, io.BytesIO(bytes(i.size))); t.close()";
    ASSERT_EQ(std::system(("python3 -c \"" + py + "\"").c_str()), 0);
    fs::path root = dir / "root";
    fs::create_directory(root);
    bool mounted = false;
    if (c.small_disk) {
      // Skipping leaves the whole test, so the case that needs root stands last and the other two
      // have run by then.
      if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
      // Mounted before the layout is made, because a mount hides whatever the folder held.
      mounted = ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m") == 0;
      ASSERT_TRUE(mounted);
    }
    fs::create_directories(root / "versions/1.0.0/bin");
    std::ofstream(root / "install.json") << R"({"kind":"script"})";
    std::ofstream(root / "versions/1.0.0/bin/korvane-desktop") << "old";
    fs::create_directory_symlink("versions/1.0.0", root / "current");
    std::ifstream in(pkg, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto r = run_download(*t, offer_of(s.url("/file" + pkg.string()), bytes), install::Script{root, "1.0.0"},
                          *install::staging_dir(root, "1.1.0"));
    EXPECT_EQ(r.kind, DownloadOutcome::Kind::install_failed);
    EXPECT_EQ(r.storage, c.storage);
    // On a failed installation the outcome names the installation's root, not a program to start.
    EXPECT_EQ(r.path, root);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.0.0"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "versions")) left.push_back(e.path().filename().string());
    // Nothing of the failed version may stay beside the old one; the iterator would list hidden
    // names too.
    EXPECT_EQ(left, std::vector<std::string>{"1.0.0"});
    EXPECT_FALSE(fs::exists(dir / "x"));
    // Detaching works even while something still uses the mount. A folder that is still a mount
    // point could not be removed.
    if (mounted) ::umount2(root.c_str(), MNT_DETACH);
  }
}

TEST(UpdateDownload, KindsWithoutASelfUpdateHaveNoTarget) {
  AvailableUpdate u;
  u.url = "https://u.example/pkg-1.1.0.tar.gz";
  u.version = *Version::parse("1.1.0");
  // The system's package manager and Flatpak do their own updating, so there is no place to
  // download to.
  EXPECT_FALSE(download_target(install::SystemPackage{}, u));
  EXPECT_FALSE(download_target(install::Flatpak{}, u));
  EXPECT_TRUE(download_target(install::Script{"/opt/k", "1.0.0"}, u));
  // The URL now ends in a slash and offers no file name. The same installation had a target a
  // moment ago, so the name alone makes the difference.
  u.url = "https://u.example/";
  EXPECT_FALSE(download_target(install::Script{"/opt/k", "1.0.0"}, u));
}

}  // namespace
}  // namespace korvane::update

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

// Checks both the answer and the permissions: a refusal has to leave the link's target as it was.
TEST(UpdateDownload, OnlyARegularFileIsMadeExecutableNeverALinksTarget) {
  const fs::path dir = temp("exec");
  const fs::path file = dir / "program", link = dir / "link", folder = dir / "folder";
  std::ofstream(file) << "x";
  // Set outright to 0600, so that the comparison below does not depend on the umask.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(file, link);
  fs::create_directory(folder);
  EXPECT_FALSE(make_executable(link));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(make_executable(folder));
  EXPECT_FALSE(make_executable(dir / "missing"));
  EXPECT_TRUE(make_executable(file));
  // The result is exactly 0755, not the old bits with execute added.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0755));
}

}  // namespace
}  // namespace korvane::update
