// Recording a tab: the header's "Start recording" asks for a new file in the
// home folder through the program's own chooser (mode 0600, never over an
// existing file), "Stop recording" fills it with the rows the screen showed
// in between and says where it is.
#include <sys/stat.h>

#include <thread>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

class Recording : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A path typed into the open chooser's path field (it has the keys) and confirmed.
void choose_typed(Program& p, const fs::path& file) {
  auto open = p.wait([](const Look& l) { return l.focused("save-chooser-path"); }, "the chooser with the keys");
  ASSERT_TRUE(open) << p.report();
  p.key("ctrl+a");
  p.type(file.string());
  p.screenshot("recording-typed");
  p.key("Return");
}

std::optional<Look> shell_with_output(Program& p) {
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  if (!ready) return std::nullopt;
  p.new_local_tab(*ready);
  if (!p.wait_prompt(60s)) return std::nullopt;
  p.type("echo before-$((40+2))\n");
  return p.wait([](const Look& l) { return l.text("terminal").find("\nbefore-42\n") != std::string::npos; }, "the shell");
}

TEST_F(Recording, TheFileHoldsTheRowsTheScreenShowed) {
  Program p(World::get(), "recording");
  auto shell = shell_with_output(p);
  ASSERT_TRUE(shell) << p.report();
  const auto home = p.home()->path();

  // The program's own chooser opens in the home folder with the name suggested.
  p.click(*shell, "session-recording");
  auto chooser = p.wait([&](const Look& l) {
    return l.text("save-chooser-path") == (home / "Korvane recording.txt").string() && l.focused("save-chooser-path");
  }, "the chooser with the name suggested");
  ASSERT_TRUE(chooser) << p.report();
  p.screenshot("recording-chooser");
  EXPECT_EQ(chooser->text("save-chooser-title"), "Choose where to save the recording");
  EXPECT_EQ(chooser->text("save-chooser-save"), "Save");
  EXPECT_FALSE(chooser->shown("terminal-recording")) << "nothing starts before a file is chosen";
  // Its button takes the suggested file.
  p.click(*chooser, "save-chooser-save");
  auto on = p.wait([](const Look& l) { return l.shown("terminal-recording"); }, "the recording shown");
  ASSERT_TRUE(on) << p.report();
  const auto file = home / "Korvane recording.txt";
  ASSERT_TRUE(fs::exists(file)) << p.report();
  EXPECT_EQ(mode_of(file), 0600u);

  // The keys are back in the terminal without a click.
  p.type("echo inside-$((40+1))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\ninside-41\n") != std::string::npos; }, "the shell"))
      << p.report();
  p.click(*p.look(), "session-recording");
  auto saved = p.wait(
      [](const Look& l) { return !l.shown("terminal-recording") && l.text("workspace-notice-text").find("Recording saved") == 0; },
      "the saved notice");
  ASSERT_TRUE(saved) << p.report();
  EXPECT_EQ(saved->text("workspace-notice-text"), "Recording saved to " + file.string());
  const auto text = ts::read_file(file);
  EXPECT_NE(text.find("echo inside-$((40+1))\ninside-41\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("before-42"), std::string::npos) << text;

  // A second recording into a file typed in another folder.
  fs::create_directories(home / "logs");
  const auto second = home / "logs/second one.txt";
  p.click(*saved, "session-recording");
  ASSERT_NO_FATAL_FAILURE(choose_typed(p, second));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("terminal-recording"); }, "the second recording")) << p.report();
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(mode_of(second), 0600u);
  EXPECT_EQ(ts::read_file(file), text);
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// Cancel starts nothing; a file that exists is refused in the chooser, which
// says so and stays open, and the file is kept as it was.
TEST_F(Recording, AnExistingFileIsLeftAsItWas) {
  auto home = std::make_shared<Home>();
  const auto kept = home->path() / "kept.txt";
  ts::write_file(kept, "precious\n");
  fs::permissions(kept, fs::perms(0644));
  Program p(World::get(), "recording-existing", {.home = home});
  auto shell = shell_with_output(p);
  ASSERT_TRUE(shell) << p.report();

  p.click(*shell, "session-recording");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("save-chooser-path"); }, "the chooser")) << p.report();
  p.key("Escape");
  auto after = p.wait([](const Look& l) { return !l.shown("save-chooser"); }, "the chooser closed");
  ASSERT_TRUE(after) << p.report();
  EXPECT_FALSE(after->shown("terminal-recording"));
  EXPECT_FALSE(after->shown("workspace-notice-text")) << after->text("workspace-notice-text");
  EXPECT_FALSE(fs::exists(home->path() / "Korvane recording.txt"));
  p.type("echo kept-$((40+4))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nkept-44\n") != std::string::npos; },
                     "the keys back in the shell after Escape"))
      << p.report();

  p.click(*after, "session-recording");
  ASSERT_NO_FATAL_FAILURE(choose_typed(p, kept));
  auto said = p.wait([](const Look& l) { return l.shown("save-chooser-problem"); }, "the refusal said");
  ASSERT_TRUE(said) << p.report();
  p.screenshot("recording-taken");
  EXPECT_EQ(said->text("save-chooser-problem"), "\u201ckept.txt\u201d exists already. Choose another name.");
  EXPECT_FALSE(said->shown("terminal-recording"));
  p.click(*said, "save-chooser-cancel");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("save-chooser"); }, "the chooser closed")) << p.report();
  p.type("echo after-$((40+3))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nafter-43\n") != std::string::npos; }, "the shell"))
      << p.report();
  EXPECT_EQ(ts::read_file(kept), "precious\n");
  EXPECT_EQ(mode_of(kept), 0644u);
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
