// Recording a tab: the header's "Start recording" writes into a new file of
// the user's (mode 0600), "Stop recording" fills it with the rows the screen
// showed in between and says where it is.
#include <sys/stat.h>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

class Recording : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::vector<fs::path> recordings(const fs::path& home) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(home))
    if (e.path().filename().string().starts_with("Korvane recording ")) out.push_back(e.path());
  return out;
}

TEST_F(Recording, TheFileHoldsTheRowsTheScreenShowed) {
  Program p(World::get(), "recording");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  auto tab = p.wait_prompt(60s);
  ASSERT_TRUE(tab) << p.report();
  p.type("echo before-$((40+2))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nbefore-42\n") != std::string::npos; }, "the shell"))
      << p.report();

  p.click(*p.look(), "session-recording");
  auto on = p.wait([](const Look& l) { return l.shown("terminal-recording"); }, "the recording shown");
  ASSERT_TRUE(on) << p.report();
  const auto home = p.home()->path();
  auto files = recordings(home);
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  p.click(*on, "terminal-view");
  p.type("echo inside-$((40+1))\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\ninside-41\n") != std::string::npos; }, "the shell"))
      << p.report();
  p.click(*p.look(), "session-recording");
  auto saved = p.wait(
      [](const Look& l) { return !l.shown("terminal-recording") && l.text("workspace-notice-text").find("Recording saved") == 0; },
      "the saved notice");
  ASSERT_TRUE(saved) << p.report();
  EXPECT_NE(saved->text("workspace-notice-text").find(files[0].string()), std::string::npos) << saved->text("workspace-notice-text");
  const auto text = ts::read_file(files[0]);
  EXPECT_NE(text.find("echo inside-$((40+1))\ninside-41\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("before-42"), std::string::npos) << text;

  // A second recording goes to a file of its own.
  p.click(*saved, "session-recording");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("terminal-recording"); }, "the second recording")) << p.report();
  EXPECT_EQ(recordings(home).size(), 2u);
  EXPECT_EQ(ts::read_file(files[0]), text);
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
