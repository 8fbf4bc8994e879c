// Sending an image from a tab's header: the chooser is worked by keys (a path
// typed, then the list), the server receives the picture without its
// location, description or comment, and its quoted path stands at the
// remote prompt, never followed by Enter.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/xdnd_source.h"

namespace korvane::acceptance {
namespace {

class ImageSend : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
    KORVANE_REQUIRE_PEER(ts::find_program("exiftool") && ts::find_program("/usr/bin/convert"),
                         "exiftool and imagemagick");
  }
};

TEST_F(ImageSend, TheStrippedImageReachesTheServerAndItsPathWaitsAtThePrompt) {
  RemoteUser far;
  Program p(World::get(), "image-send");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-image", World::get().relay().port()) && steps.trust_key() && steps.give_password())
      << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // A photo as a phone leaves it, beside a folder and a file that is no image.
  const auto pictures = p.home()->path() / "Pictures";
  fs::create_directories(pictures / "old");
  ts::write_file(pictures / "notes.txt", "not a picture");
  const auto photo = pictures / "holiday shot.jpg";
  ASSERT_EQ(ts::run({"/usr/bin/convert", "-size", "120x80", "plasma:fractal", photo.string()}).status, 0);
  auto tagged = ts::run({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                         "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-XMP-dc:Description=at home",
                         "-Comment=our flat", photo.string()});
  ASSERT_EQ(tagged.status, 0) << tagged.output;

  p.click(*p.look(), "send-image");
  auto chooser = p.wait(
      [](const Look& l) { return l.focused("image-chooser-path") && l.text("image-chooser-entry-0") == "../"; },
      "the chooser over the home folder, its path field focused");
  ASSERT_TRUE(chooser) << p.report();
  EXPECT_EQ(chooser->text("image-chooser-title"), "Choose an image to send");
  p.type("Pictures\n");
  auto listed = p.wait([](const Look& l) { return l.text("image-chooser-entry-2") == "holiday shot.jpg"; },
                       "the folder listed: parent, sub-folder, then the image");
  ASSERT_TRUE(listed) << p.report();
  EXPECT_EQ(listed->text("image-chooser-entry-1"), "old/");
  EXPECT_FALSE(listed->find("image-chooser-entry-3")) << "notes.txt is no image";
  p.screenshot("image-chooser");
  p.keys({"Down", "Down", "Down", "Return"});

  auto sent = p.wait(
      [](const Look& l) {
        return !l.shown("image-chooser") && l.text("workspace-notice-text").starts_with("Image sent to ");
      },
      "the sent notice", 60s);
  ASSERT_TRUE(sent) << p.report();
  const std::string remote = sent->text("workspace-notice-text").substr(std::string("Image sent to ").size());
  const auto images = far.user().home / ".cache/korvane/images";
  EXPECT_EQ(fs::path(remote).parent_path(), images) << remote;
  EXPECT_TRUE(fs::path(remote).filename().string().starts_with("korvane-")) << remote;

  // The path, plain (nothing in it needs quotes), after the prompt; the
  // terminal has the keys again.
  auto at_prompt = p.wait(
      [&](const Look& l) {
        const Item* f = l.focus_item();
        return f && f->name == "terminal" && f->text.find("kv$ " + remote + "\n") != std::string::npos;
      },
      "the path at the remote prompt");
  EXPECT_TRUE(at_prompt) << p.report();
  std::this_thread::sleep_for(1s);
  const auto received = far.received();
  const auto at = received.rfind(remote);
  ASSERT_NE(at, std::string::npos) << received;
  // One space after it, then nothing: no Enter.
  EXPECT_EQ(received.substr(at + remote.size()).find_first_of("\r\n"), std::string::npos) << received.substr(at);
  EXPECT_EQ(received.substr(at + remote.size(), 1), " ") << received.substr(at);

  // On the server: the picture, its metadata gone.
  const auto tags = ts::run_stdout({"exiftool", "-s", "-a", remote}).output;
  EXPECT_NE(tags.find("ImageWidth"), std::string::npos) << tags;
  for (const char* gone : {"GPSLatitude", "GPSLongitude", "Description", "Comment"})
    EXPECT_EQ(tags.find(gone), std::string::npos) << gone << " reached the server:\n" << tags;
  auto decoded = ts::run_stdout({"identify", "-format", "%wx%h", remote});
  EXPECT_EQ(decoded.output, "120x80") << decoded.errors;
  p.screenshot("image-sent");

  // Typing goes on where the path ended.
  p.type("# done");
  EXPECT_TRUE(p.wait([&](const Look& l) { return l.text("terminal").find(remote + " # done") != std::string::npos; },
                     "the line goes on"))
      << p.report();
  p.key("ctrl+u");
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  fs::remove(remote);
}

// Files dragged from another program onto the terminal: without an image
// among them the notice says so and nothing is sent; with one, the first
// image goes to the server and its path waits at the prompt.
TEST_F(ImageSend, FilesDroppedOnTheTerminalSendTheFirstImage) {
  RemoteUser far;
  Program p(World::get(), "image-drop");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-drop", World::get().relay().port()) && steps.trust_key() && steps.give_password())
      << p.report();
  auto shell = p.wait_prompt(60s);
  ASSERT_TRUE(shell) << p.report();
  const auto home = p.home()->path();
  ts::write_file(home / "notes.txt", "not a picture");
  ts::write_file(home / ".png", "hidden, no extension");
  const auto photo = home / "shot.PNG";
  ASSERT_EQ(ts::run({"/usr/bin/convert", "-size", "40x30", "xc:red", "png:" + photo.string()}).status, 0);
  const auto uri = [](const fs::path& f) { return "file://" + f.string() + "\r\n"; };

  XdndSource source(World::get().x().display());
  const Item* drop = shell->find("terminal-drop");
  ASSERT_TRUE(drop) << p.report();
  auto refused = source.drop(shell->window, shell->wx + drop->cx(), shell->wy + drop->cy(), uri(home / ".png"));
  EXPECT_TRUE(refused.accepted && refused.finished) << refused.trace;
  auto told = p.wait([](const Look& l) { return l.text("workspace-notice-text") == "This image type is not supported."; },
                     "the notice that only images are sent");
  EXPECT_TRUE(told) << p.report();

  auto r = source.drop(shell->window, shell->wx + drop->cx(), shell->wy + drop->cy(), uri(home / "notes.txt") + uri(photo));
  EXPECT_TRUE(r.accepted && r.sent && r.finished) << r.trace;
  auto sent = p.wait([](const Look& l) { return l.text("workspace-notice-text").starts_with("Image sent to "); },
                     "the sent notice", 60s);
  ASSERT_TRUE(sent) << p.report();
  p.screenshot("image-dropped");
  const std::string remote = sent->text("workspace-notice-text").substr(std::string("Image sent to ").size());
  EXPECT_TRUE(ts::wait_until([&] { return fs::exists(remote) && fs::file_size(remote) > 0; }, 10s)) << remote;
  EXPECT_TRUE(p.wait([&](const Look& l) {
    const Item* f = l.focus_item();
    return f && f->name == "terminal" && f->text.find("kv$ " + remote) != std::string::npos;
  }, "the path at the remote prompt")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
