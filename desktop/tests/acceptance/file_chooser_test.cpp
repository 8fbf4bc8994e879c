// The known hosts' file chooser as a user meets it: Choose file… opens the
// desktop's chooser in ~/.ssh, a file picked there is previewed and added; the
// program never goes down with the chooser.
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"

namespace korvane::acceptance {
namespace {

class FileChooserJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::string made_key(const fs::path& dir) {
  const auto path = dir / "k";
  ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path.string()});
  std::istringstream in(ts::read_file(path.string() + ".pub"));
  std::string alg, b64;
  in >> alg >> b64;
  return alg + " " + b64;
}

// Whether Qt's own file chooser can be made here: its folder list needs a
// module the setup installs; without it the program must say so, not crash.
bool chooser_module_installed() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/qt6/qml/Qt/labs/folderlistmodel", "/usr/lib/qt6/qml/Qt/labs/folderlistmodel"})
    if (fs::exists(fs::path(dir) / "qmldir")) return true;
  return false;
}

// After the chooser's answer: the file's key previewed with the fingerprint
// ssh-keygen gives, added, and listed under `host`.
void previewed_and_added(Program& p, const std::string& fp, const std::string& host, const std::string& what) {
  auto ask = p.wait([](const Look& l) { return l.shown("add-host-keys") && l.shown("preview-new-0"); },
                    "the add question for the " + what + " file");
  ASSERT_TRUE(ask) << p.report();
  EXPECT_NE(fp.find(ask->text("preview-new-0-fingerprint")), std::string::npos)
      << ask->text("preview-new-0-fingerprint") << " / " << fp;
  EXPECT_FALSE(ask->text("preview-new-0-fingerprint").empty());
  p.click(*ask, "security.known_hosts.add_confirm.other");
  auto added = p.wait([](const Look& l) { return !l.shown("add-host-keys") && l.shown("known-host-entry-0"); },
                      "the key added");
  ASSERT_TRUE(added) << p.report();
  EXPECT_EQ(added->text("known-hosts-status"), "1 key added");
  EXPECT_NE(added->text("known-host-host-0").find(host), std::string::npos) << p.report();
}

TEST_F(FileChooserJourney, AKnownHostsFileIsChosenAndAdded) {
  auto home = std::make_shared<Home>();
  ts::TempDir keys;
  const std::string line = "chosen.example " + made_key(keys.path());
  fs::create_directories(home->path() / ".ssh");
  ts::write_file(home->path() / ".ssh/known_hosts", line + "\n");
  const auto fp = ts::run_stdout({"ssh-keygen", "-l", "-E", "sha256", "-f", (keys.path() / "k.pub").string()}).output;
  Program p(World::get(), "file-chooser", {.home = home});
  auto editor = open_known_hosts_add(p);
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "known-hosts-file");
  if (!chooser_module_installed()) {
    // Said under the paste box; the program goes on and pasting still works.
    auto said = p.wait([](const Look& l) { return l.shown("known-hosts-problem"); }, "the chooser's lack said");
    ASSERT_TRUE(said) << p.report();
    EXPECT_EQ(said->text("known-hosts-problem"), "Could not open the file chooser. Paste the lines instead.");
    EXPECT_TRUE(p.running());
    return;
  }
  // The chooser opens in ~/.ssh with known_hosts its current entry: Enter takes it.
  std::this_thread::sleep_for(1500ms);
  p.screenshot("chooser-open");
  ASSERT_TRUE(p.running()) << p.report();
  p.key("Return");
  ASSERT_NO_FATAL_FAILURE(previewed_and_added(p, fp, "chosen.example", "chosen"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// A path typed into the chooser's path field (Ctrl+L) and confirmed with
// Enter is read like a picked one; the file lies outside the folder the
// chooser opens in, so only the typed path can reach it.
TEST_F(FileChooserJourney, ATypedPathIsReadAndItsKeysAdded) {
  if (!chooser_module_installed()) GTEST_SKIP() << "Qt's file chooser module is not installed";
  auto home = std::make_shared<Home>();
  ts::TempDir keys;
  const std::string line = "typed.example " + made_key(keys.path());
  // The folder the chooser opens in has a current entry of its own, which
  // the typed path must win over.
  fs::create_directories(home->path() / ".ssh");
  ts::write_file(home->path() / ".ssh/config", "Host example\n  User me\n");
  fs::create_directories(home->path() / "from admin");
  const auto file = home->path() / "from admin/hosts";
  ts::write_file(file, line + "\n");
  const auto fp = ts::run_stdout({"ssh-keygen", "-l", "-E", "sha256", "-f", (keys.path() / "k.pub").string()}).output;
  Program p(World::get(), "file-chooser-typed", {.home = home});
  auto editor = open_known_hosts_add(p);
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "known-hosts-file");
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(p.running()) << p.report();
  p.key("ctrl+l");
  std::this_thread::sleep_for(500ms);
  p.key("ctrl+a");
  p.type(file.string());
  p.screenshot("chooser-typed");
  p.key("Return");
  ASSERT_NO_FATAL_FAILURE(previewed_and_added(p, fp, "typed.example", "typed"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
