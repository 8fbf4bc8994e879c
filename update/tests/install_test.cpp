/*
 * Exercises layout detection, version and target naming, archive installation and the
 * protected-folder check, mostly on real files. Except for the version names, a test starts with
 * temp, which gives it an empty folder; make_layout puts a script installation there, and
 * make_archive builds a package by running python3, which must be on the PATH. The installing
 * tests hand both to install_version and then read the result from disk: the current link, the
 * versions folder, install.json and the archive. Steps within a test build on one another, because
 * the same folder or facts object is changed between expectations.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "update/install.h"

namespace korvane::update::install {
namespace {

// The process id keeps test processes that run at the same time apart. Leftovers under the same
// name are deleted first, so a second call with one name in the same process empties the folder
// the first call returned.
fs::path temp(const char* name) {
  auto d = fs::path(::testing::TempDir()) / ("install-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Missing parent folders are created, so a test can name a deep path directly. The stream is a
// temporary that closes at the end of its statement, so the bytes are in the file before the
// caller goes on.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A script layout with one installed version that "runs".
Script make_layout(const fs::path& root, const std::string& version = "1.0.0") {
  // The channel is set here so that a later test can see it survive an installation; no version is
  // written, so a version found in install.json afterwards came from install_version.
  write(root / "install.json", R"({"kind": "script", "channel": "stable"})");
  write(root / "versions" / version / "bin" / "korvane-desktop", "#!/bin/sh\n");
  fs::permissions(root / "versions" / version / "bin" / "korvane-desktop", fs::perms(0755));
  // The link target is relative to root, as in versions/1.0.0, the same form the tests later
  // expect from install_version when they read the link back.
  fs::create_directory_symlink(fs::path("versions") / version, root / "current");
  return Script{root, version};
}

// Archives made by python's tarfile, from a small description per entry.
fs::path make_archive(const fs::path& dir, const std::string& name, const std::string& entries_py) {
  // The entries are TarInfo objects built by hand instead of files read from disk, which lets a
  // test produce names with "..", the same path twice, or a link. entries_py is Python code that
  // calls f for a file (mode 0644 unless given), d for a folder and l for a symbolic link.
  fs::path out = dir / name;
  std::string script = "import io, tarfile, sys\n"
                       "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                       "def f(path, data=b'x', mode=0o644):\n"
                       "    i = tarfile.TarInfo(path); i.size = len(data); i.mode = mode; t.addfile(i, io.BytesIO(data))\n"
                       "def d(path):\n"
                       "    i = tarfile.TarInfo(path); i.type = tarfile.DIRTYPE; i.mode = 0o755; t.addfile(i)\n"
                       "def l(path, target):\n"
                       "    i = tarfile.TarInfo(path); i.type = tarfile.SYMTYPE; i.linkname = target; t.addfile(i)\n" +
                       entries_py + "\nt.close()\n";
  fs::path py = dir / (name + ".py");
  write(py, script);
  // EXPECT is used because an ASSERT returns without a value and cannot be used in a function that
  // returns a path. A failed python3 run is therefore reported, and the test still goes on.
  EXPECT_EQ(std::system(("python3 " + py.string() + " " + out.string()).c_str()), 0);
  return out;
}

// The facts object is changed field by field, so each expectation also shows which facts win over
// those left from earlier steps.
TEST(InstallLayout, DetectionFollowsItsOrder) {
  auto root = temp("detect");
  auto layout = make_layout(root, "1.2.3");
  fs::path exe = root / "versions/1.2.3/bin/korvane-desktop";
  PlatformFacts f;
  f.current_exe = exe;
  auto kind = detect_layout(f);
  auto script = std::get_if<Script>(&kind);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->version, "1.2.3");
  EXPECT_EQ(script->root, root);
  // Only the kind in install.json changes here; the folder tree and the executable path still look
  // like a script installation, so the file decides.
  write(root / "install.json", R"({"kind": "manual"})");
  EXPECT_TRUE(std::holds_alternative<Other>(detect_layout(f)));
  // The size limit of install.json, at and past it.
  std::string body = R"({"kind":"script","pad":")";
  // body is 24 characters and the closing quote and brace are 2, so this padding makes the file
  // exactly kMaxInstallJson bytes long. The next write pads with one character more and goes one
  // byte past the limit.
  write(root / "install.json", body + std::string(kMaxInstallJson - body.size() - 2, 'p') + "\"}");
  EXPECT_TRUE(std::holds_alternative<Script>(detect_layout(f)));
  write(root / "install.json", body + std::string(kMaxInstallJson - body.size() - 1, 'p') + "\"}");
  EXPECT_TRUE(std::holds_alternative<Other>(detect_layout(f)));
  // Text after the closing brace makes the whole file invalid, even though the object before it is
  // complete.
  write(root / "install.json", R"({"kind":"script"} x)");
  EXPECT_TRUE(std::holds_alternative<Other>(detect_layout(f)));

  PlatformFacts g;
  g.current_exe = "/usr/bin/korvane-desktop";
  EXPECT_TRUE(std::holds_alternative<SystemPackage>(detect_layout(g)));
  // This path starts with the characters "/usr" but lies in another folder, so the match has to
  // work on whole path components.
  g.current_exe = "/usrlocal/bin/korvane-desktop";
  EXPECT_TRUE(std::holds_alternative<Other>(detect_layout(g)));
  // An id that is set but empty counts as no Flatpak.
  g.flatpak_id = "";
  EXPECT_TRUE(std::holds_alternative<Other>(detect_layout(g)));
  g.flatpak_id = "app.korvane.Korvane";
  EXPECT_TRUE(std::holds_alternative<Flatpak>(detect_layout(g)));
  // The id is cleared so that only the AppImage path can decide the next two results. A relative
  // path is not accepted; an absolute one is.
  g.flatpak_id.reset();
  g.appimage = "rel/K.AppImage";
  EXPECT_TRUE(std::holds_alternative<Other>(detect_layout(g)));
  g.appimage = "/home/u/K.AppImage";
  EXPECT_TRUE(std::holds_alternative<AppImage>(detect_layout(g)));
  // The AppImage path is still set, so this shows that the operating system is considered before
  // it.
  g.os = "windows";
  EXPECT_TRUE(std::holds_alternative<Windows>(detect_layout(g)));
  g.os = "plan9";
  EXPECT_TRUE(std::holds_alternative<Unsupported>(detect_layout(g)));
}

TEST(InstallLayout, VersionNames) {
  // Three numbers are required, leading zeros are allowed, and a pre-release part may follow after
  // a hyphen.
  for (const char* good : {"1.2.3", "0.10.0-beta.1", "01.2.3", "10.20.30-rc1.2a"})
    EXPECT_TRUE(is_version_name(good)) << good;
  // Besides malformed numbers, the list holds names that would lead out of the versions folder or
  // into a subfolder, since a version is used as a folder name there.
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.3-", "1.2.3-beta..1", "1.2.3-rc_1", "1.2.3+build", "", "1..3",
                          "../1.2.3", "1.2.3/x", "1.0.x", "v1.0.0", ".1.0.0"})
    EXPECT_FALSE(is_version_name(bad)) << bad;
  // The limit is 64 characters in all: "1.2.3-" takes 6, so 58 more are accepted and 59 are not.
  EXPECT_FALSE(is_version_name("1.2.3-" + std::string(59, 'a')));
  EXPECT_TRUE(is_version_name("1.2.3-" + std::string(58, 'a')));
  EXPECT_EQ(staging_dir("/opt/k", "1.2.3"), fs::path("/opt/k/versions/.1.2.3"));
  // A name that is no version yields no path at all, so a caller must check the result before
  // using it.
  EXPECT_FALSE(staging_dir("/opt/k", "../x"));
}

TEST(InstallLayout, AppImageTargetsTakeTheFirstFreeName) {
  auto dir = temp("appimage");
  fs::path current = dir / "app.AppImage";
  write(current, "running");
  // The target is placed beside the running file, with the name unchanged while nothing has taken
  // it.
  EXPECT_EQ(appimage_target(current, "app-1.0.AppImage"), dir / "app-1.0.AppImage");
  write(dir / "app-1.0.AppImage", "");
  EXPECT_EQ(appimage_target(current, "app-1.0.AppImage"), dir / "app-1.0-2.AppImage");
  // A partial download blocks its name too: app-1.0 is taken, app-1.0-2 has a .part file, so the
  // result is app-1.0-3.
  write(dir / "app-1.0-2.AppImage.part", "");
  EXPECT_EQ(appimage_target(current, "app-1.0.AppImage"), dir / "app-1.0-3.AppImage");
  // Here the wanted name is that of the running file itself, which must not be chosen, so counting
  // starts at 2.
  EXPECT_EQ(appimage_target(current, "app.AppImage"), dir / "app-2.AppImage");
  EXPECT_EQ(appimage_target(current, "noext"), dir / "noext");
  // The folder of the running file does not exist, and then there is no target.
  EXPECT_FALSE(appimage_target(dir / "missing" / "x.AppImage", "y.AppImage"));
}

TEST(InstallLayout, InstallingUnpacksSwitchesAndPrunes) {
  auto root = temp("install");
  auto layout = make_layout(root, "1.0.0");
  // An older version and an abandoned unpacking folder are planted so that the pruning has
  // something to remove.
  write(root / "versions" / "0.9.0" / "bin" / "korvane-desktop", "old");
  write(root / "versions" / ".0.9.9.new" / "junk", "");
  auto archive = make_archive(root, "pkg.tar.gz",
                              "d('korvane-1.1.0/')\n"
                              "f('korvane-1.1.0/bin/korvane-desktop', b'#!/bin/sh\\necho new\\n', 0o755)\n"
                              "f('korvane-1.1.0/share/readme.txt', b'hello')\n");
  // layout names 1.0.0 as the running version, which is why that folder has to survive although
  // the link moves to 1.1.0.
  auto r = install_version(layout, archive, "1.1.0");
  // The streamed text is evaluated only when the assertion fails, so std::get<InstallError> is not
  // reached while r holds a path.
  ASSERT_TRUE(std::holds_alternative<fs::path>(r)) << static_cast<int>(std::get<InstallError>(r));
  // The returned path goes through the current link and not through versions/1.1.0, so it stays
  // valid when a later installation moves the link.
  EXPECT_EQ(std::get<fs::path>(r), root / "current" / "bin" / "korvane-desktop");
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.1.0"));
  EXPECT_FALSE(fs::exists(archive));
  struct stat st{};
  ASSERT_EQ(::stat((root / "versions/1.1.0/bin/korvane-desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((root / "versions/1.1.0/share/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the new version and the running one remain (the previous link target is the running one).
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(root / "versions")) left.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1.0.0", "1.1.0"}));
  // install.json gains the new version and keeps the channel that make_layout wrote.
  std::ifstream j(root / "install.json");
  std::string text((std::istreambuf_iterator<char>(j)), {});
  EXPECT_NE(text.find("\"version\": \"1.1.0\""), std::string::npos);
  EXPECT_NE(text.find("\"channel\": \"stable\""), std::string::npos);

  // Reinstalling the version that is current moves its copy aside first.
  auto again = make_archive(root, "again.tar.gz", "f('korvane-1.1.0/bin/korvane-desktop', b'v2', 0o755)\n");
  // This archive has no folder entries, so unpacking has to create the parent folders itself.
  // layout still says 1.0.0, although current already points to 1.1.0.
  ASSERT_TRUE(std::holds_alternative<fs::path>(install_version(layout, again, "1.1.0")));
  EXPECT_FALSE(fs::exists(root / "versions/.1.1.0.old"));
  std::ifstream p(root / "versions/1.1.0/bin/korvane-desktop");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(p)), {}), "v2");
}

TEST(InstallLayout, UnsafeOrForeignArchivesAreRejectedAndLeaveNothing) {
  auto root = temp("reject");
  auto layout = make_layout(root, "1.0.0");
  // In each case one property alone is wrong for an installation of 1.1.0: the top folder, a path
  // that climbs out, a link, a repeated file, a missing execute bit, a hidden name, or the number
  // of entries. The last case has 1 + 4,096 = 4,097 entries, one over the limit.
  struct Case { const char* name; std::string entries; InstallError error; };
  std::vector<Case> cases = {
      {"other-version", "f('korvane-1.2.0/bin/korvane-desktop', b'x', 0o755)\n", InstallError::rejected},
      {"escape", "f('korvane-1.1.0/../evil', b'x')\nf('korvane-1.1.0/bin/korvane-desktop', b'x', 0o755)\n",
       InstallError::rejected},
      {"link", "l('korvane-1.1.0/bin/korvane-desktop', '/bin/sh')\n", InstallError::rejected},
      {"twice", "f('korvane-1.1.0/bin/korvane-desktop', b'x', 0o755)\nf('korvane-1.1.0/bin/korvane-desktop', b'y', 0o755)\n",
       InstallError::rejected},
      {"not-executable", "f('korvane-1.1.0/bin/korvane-desktop', b'x', 0o644)\n", InstallError::rejected},
      {"hidden", "f('korvane-1.1.0/.x', b'x')\nf('korvane-1.1.0/bin/korvane-desktop', b'x', 0o755)\n",
       InstallError::rejected},
      {"too-many", "f('korvane-1.1.0/bin/korvane-desktop', b'x', 0o755)\nfor n in range(4096): f('korvane-1.1.0/f%d' % n)\n",
       InstallError::rejected},
  };
  for (const auto& c : cases) {
    auto archive = make_archive(root, std::string(c.name) + ".tar.gz", c.entries);
    auto r = install_version(layout, archive, "1.1.0");
    ASSERT_TRUE(std::holds_alternative<InstallError>(r)) << c.name;
    EXPECT_EQ(std::get<InstallError>(r), c.error) << c.name;
    // A refusal must leave neither the unpacking folder nor a finished version, must delete the
    // archive, and must keep the link on the running version. The loop relies on this, as every
    // case uses the same root and version.
    EXPECT_FALSE(fs::exists(root / "versions/.1.1.0.new")) << c.name;
    EXPECT_FALSE(fs::exists(root / "versions/1.1.0")) << c.name;
    EXPECT_FALSE(fs::exists(archive)) << c.name;
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.0.0")) << c.name;
  }
  // 4,096 entries in all are accepted.
  auto full = make_archive(root, "full.tar.gz",
                           "f('korvane-1.1.0/bin/korvane-desktop', b'x', 0o755)\nfor n in range(4095): f('korvane-1.1.0/f%d' % n)\n");
  EXPECT_TRUE(std::holds_alternative<fs::path>(install_version(layout, full, "1.1.0")));
  // "1.1" has two numbers instead of three, so it is no version name and the call is rejected.
  EXPECT_EQ(std::get<InstallError>(install_version(layout, full, "1.1")), InstallError::rejected);
}

TEST(InstallLayout, ProtectedFolders) {
  // Overlap counts in both directions: a folder that contains a protected one is refused just like
  // a folder inside it. "datakorvane" only resembles the protected path as text and is therefore
  // disjoint.
  auto dir = temp("protect");
  fs::create_directories(dir / "data" / "korvane");
  auto list = protected_dirs(dir / "data" / "korvane", dir / "cache");
  EXPECT_FALSE(is_disjoint(dir / "data", list));
  EXPECT_FALSE(is_disjoint(dir / "data" / "korvane" / "x", list));
  EXPECT_TRUE(is_disjoint(dir / "opt", list));
  EXPECT_TRUE(is_disjoint(dir / "datakorvane", list));

}

}  // namespace
}  // namespace korvane::update::install
