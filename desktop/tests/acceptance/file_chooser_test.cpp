// The known hosts' file chooser as a user meets it: Choose file… opens the
// desktop's chooser in ~/.ssh, a file picked there is previewed and added; the
// program never goes down with the chooser.
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/colours.h"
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

// The chooser is drawn in the window's dark colours, and its selected row
// (the current file) reads: its letters stand out of its mark, and the path
// above the rows reads as well.
TEST_F(FileChooserJourney, TheChoosersRowsReadInTheDarkTheme) {
  if (!chooser_module_installed()) GTEST_SKIP() << "Qt's file chooser module is not installed";
  auto home = std::make_shared<Home>();
  ts::TempDir keys;
  fs::create_directories(home->path() / ".ssh");
  ts::write_file(home->path() / ".ssh/config", "Host example\n");
  ts::write_file(home->path() / ".ssh/known_hosts", "seen.example " + made_key(keys.path()) + "\n");
  Program p(World::get(), "file-chooser-colours", {.home = home});
  auto editor = open_known_hosts_add(p);
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "known-hosts-file");
  auto open = p.wait([](const Look& l) { return l.shown("fileDialogListView"); }, "the chooser's rows");
  ASSERT_TRUE(open) << p.report();
  std::this_thread::sleep_for(800ms);
  p.screenshot("chooser-colours");
  const auto* list = open->find("fileDialogListView");
  auto& x = World::get().input();
  const int lx = open->wx + int(list->x), ly = open->wy + int(list->y), lw = int(list->w);
  const int lh = std::min(int(list->h), 120);
  const auto area = x.pixels(lx, ly, lw, lh);
  const unsigned ground = commonest(area);
  EXPECT_LT(contrast(ground, 0x0D0F10u), 1.6) << std::hex << "the rows' ground " << ground;
  // The selected row: the band of lines drawn on another colour than the ground.
  std::vector<unsigned> band;
  for (int row = 0; row < lh; row += 2) {
    auto line = x.pixels(lx, ly + row, lw, 1);
    if (commonest(line) != ground) band.insert(band.end(), line.begin(), line.end());
  }
  ASSERT_FALSE(band.empty()) << "no selected row";
  const unsigned mark = commonest(band);
  double letters = 0;
  for (auto c : band) letters = std::max(letters, contrast(c, mark));
  EXPECT_GE(letters, 4.5) << std::hex << "letters on the mark " << mark;
  // The path's folder names over their bar.
  const auto bar = x.pixels(lx, ly - 44, lw, 36);
  const unsigned bar_ground = commonest(bar);
  double names = 0;
  for (auto c : bar) names = std::max(names, contrast(c, bar_ground));
  EXPECT_GE(names, 4.5) << std::hex << "folder names on " << bar_ground;
  p.key("Escape");
  EXPECT_TRUE(p.running());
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

// A known_hosts of 10 MB (90526 keys) chosen for a store that keeps 20000:
// the preview says so with the numbers, offers no Add, and the keys stored
// before stay, also after a restart.
TEST_F(FileChooserJourney, AKnownHostsPastTheStoresLimitIsRefusedWithItAndTheStoredKeysStay) {
  if (!chooser_module_installed()) GTEST_SKIP() << "Qt's file chooser module is not installed";
  auto home = std::make_shared<Home>();
  fs::create_directories(home->path() / ".ssh");
  const auto big = home->path() / ".ssh/known_hosts";
  // Hashed names and ed25519 keys, as OpenSSH writes them.
  const auto made = ts::run({"python3", "-c",
                             "import base64,os,sys\n"
                             "f=open(sys.argv[1],'w')\n"
                             "for i in range(90526):\n"
                             " k=b'\\0\\0\\0\\x0bssh-ed25519\\0\\0\\0\\x20'+os.urandom(32)\n"
                             " h=lambda: base64.b64encode(os.urandom(20)).decode()\n"
                             " f.write('|1|%s|%s ssh-ed25519 %s\\n'%(h(),h(),base64.b64encode(k).decode()))\n",
                             big.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_GT(fs::file_size(big), 10u << 20);
  ts::TempDir keys;
  Program p(World::get(), "known-hosts-limit", {.home = home});
  auto editor = open_known_hosts_add(p);
  ASSERT_TRUE(editor) << p.report();
  for (int i = 0; i < 3; ++i) p.type("kept" + std::to_string(i) + ".example " + made_key(keys.path()) + (i < 2 ? "\n" : ""));
  auto typed = p.wait([](const Look& l) { return l.text("known-hosts-paste").find("kept2.example") != std::string::npos; },
                      "three lines typed");
  ASSERT_TRUE(typed) << p.report();
  p.click(*typed, "known-hosts-editor-continue");
  auto ask = p.wait([](const Look& l) { return l.shown("security.known_hosts.add_confirm.other"); }, "the add question");
  ASSERT_TRUE(ask) << p.report();
  p.click(*ask, "security.known_hosts.add_confirm.other");
  auto stored = p.wait([](const Look& l) { return l.text("known-hosts-status") == "3 keys added"; }, "three keys stored");
  ASSERT_TRUE(stored) << p.report();

  // The list grew above the button: clicked once it stands still in view.
  ASSERT_TRUE(click_on_page(p, "add-known-host", "known-hosts")) << p.report();
  auto again = p.wait([](const Look& l) { return l.shown("known-hosts-file"); }, "the add editor again");
  ASSERT_TRUE(again) << p.report();
  ASSERT_TRUE(click_on_page(p, "known-hosts-file", "known-hosts")) << p.report();
  std::this_thread::sleep_for(1500ms);
  p.key("Return");  // the chooser opens in ~/.ssh on known_hosts
  auto refused = p.wait([](const Look& l) { return l.shown("add-host-keys") && l.shown("add-host-keys-too-many"); },
                        "the preview of the large file", 90s);
  ASSERT_TRUE(refused) << p.report();
  p.screenshot("known-hosts-limit");
  EXPECT_EQ(refused->text("add-host-keys-too-many"),
            "Korvane keeps at most 20000 server keys. These lines hold 90526 new ones and 3 are stored already, "
            "so nothing is added.");
  EXPECT_FALSE(refused->shown("security.known_hosts.add_confirm.other"));
  EXPECT_EQ(refused->text("preview-new-range"), "1–100 of 90526") << p.report();
  // Cancel stands below the listed keys: the question scrolled to it.
  ASSERT_TRUE(click_on_page(p, "action.cancel", "add-host-keys")) << p.report();
  auto back = p.wait([](const Look& l) { return !l.shown("add-host-keys") && l.shown("known-host-entry-2"); },
                     "the view again");
  ASSERT_TRUE(back) << p.report();
  EXPECT_EQ(back->text("known-hosts-entries"), "Stored key records · 3");
  EXPECT_EQ(p.qml_warnings(), "");
  ASSERT_EQ(p.quit(), 0);

  Program after(World::get(), "known-hosts-limit-after", {.home = home});
  auto view = open_security(after);
  ASSERT_TRUE(view && click_on_page(after, "review-known-hosts")) << after.report();
  auto listed = after.wait([](const Look& l) { return l.shown("known-hosts") && l.shown("known-host-entry-2"); },
                           "the stored keys after a restart");
  ASSERT_TRUE(listed) << after.report();
  EXPECT_EQ(listed->text("known-hosts-entries"), "Stored key records · 3");
  EXPECT_FALSE(listed->shown("known-host-entry-3"));
}

}  // namespace
}  // namespace korvane::acceptance
