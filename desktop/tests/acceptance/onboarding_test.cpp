// The first start of a new user: the first-run screen in place of the host
// list, what it tells of ~/.ssh/config at the size limit, beyond it and for a
// FIFO, its layout at three window widths, and the skip that holds across a
// restart.
#include <sys/stat.h>

#include <algorithm>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

class Onboarding : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::shared_ptr<Home> first_run_home() { return std::make_shared<Home>(/*first_run=*/true); }

// A config of exactly `size` bytes: three hosts, two of them behind the first.
std::string config_of_size(std::size_t size) {
  std::string text = "Host gate\n  HostName 127.0.0.1\nHost one\n  ProxyJump gate\nHost two\n  ProxyJump gate\n";
  const std::string pad = "# kept for later\n";
  while (text.size() + pad.size() <= size) text += pad;
  text += std::string(size - text.size() - 1, '#') + "\n";
  return text;
}

std::optional<Look> wait_setup(Program& p) {
  return p.wait([](const Look& l) { return l.shown("first-time-setup") && l.shown("setup-skip"); }, "the first-run screen",
                60s);
}

// The number of pixels of that colour in a rectangle of the screen.
int pixels_of(unsigned colour, int x, int y, int w, int h) {
  auto px = World::get().input().pixels(x, y, w, h);
  return int(std::count(px.begin(), px.end(), colour));
}

TEST_F(Onboarding, TheScreenAtThreeWidthsForConfigsAtTheLimitBeyondItAndAFifo) {
  struct Case {
    std::string name;
    std::optional<std::size_t> size;  // none: a FIFO
    bool preview;
  };
  for (const Case& c : {Case{"limit", 1048576, true}, Case{"over", 1048577, false}, Case{"fifo", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    auto home = first_run_home();
    const auto config = home->path() / ".ssh" / "config";
    fs::create_directories(config.parent_path());
    if (c.size) ts::write_file(config, config_of_size(*c.size));
    else ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    Program p(World::get(), "onboarding-" + c.name, {.home = home});
    // The probe's answer comes after the first frame: wait for what it decides.
    auto l = p.wait([&](const Look& l) {
      return l.shown("first-time-setup") &&
             (c.preview ? l.text("setup-import").find("Review 3 hosts") != std::string::npos : l.shown("setup-add-host"));
    }, "the first card", 60s);
    ASSERT_TRUE(l) << p.report();
    if (c.preview) {
      EXPECT_EQ(l->text("setup-description-0"),
                "Your ~/.ssh/config lists 3 hosts and 1 jump host. The file is only read, never changed.");
      EXPECT_EQ(l->text("setup-add-host"), "Add host");
    } else {
      EXPECT_EQ(l->text("setup-description-0"),
                "A server address is all you need. You can import an OpenSSH configuration later.");
      EXPECT_EQ(l->text("setup-import"), "Import OpenSSH or JSON…");
    }
    EXPECT_FALSE(l->shown("host-list-page"));
    // No TPM here (TPM2TOOLS_TCTI unset, no device): the vault's key.
    EXPECT_EQ(l->text("setup-description-1").rfind("You can create a software key", 0), 0u) << l->text("setup-description-1");
    struct Width {
      int width;
      double inset;
      bool narrow;
    };
    for (const Width& w : {Width{900, 54, true}, Width{1000, 60, false}, Width{2000, 96, false}}) {
      SCOPED_TRACE(w.width);
      World::get().input().resize(l->window, w.width, l->wh);
      auto sized = p.wait([&](const Look& s) { return s.ww == w.width && s.shown("setup-steps"); }, "the new width");
      ASSERT_TRUE(sized) << p.report();
      const Item* page = sized->find("first-time-setup");
      const Item* left = sized->find("setup-welcome");
      const Item* right = sized->find("setup-steps");
      ASSERT_TRUE(page && left && right);
      EXPECT_NEAR(left->x - page->x, w.inset, 1.0);
      if (w.narrow) EXPECT_GE(right->y, left->y + left->h);  // stacked
      else EXPECT_GT(right->x, left->x + left->w);           // side by side
      // Drawn, not only laid out: the third headline's accent on the screen
      // (a window wider than the screen is checked in the part it shows).
      const auto shot = p.screenshot(c.name + "-" + std::to_string(w.width));
      ASSERT_TRUE(fs::exists(shot));
      const Item* heading = sized->find("welcome-heading");
      ASSERT_TRUE(heading);
      const int x0 = sized->wx + int(heading->x), y0 = sized->wy + int(heading->y);
      const int vis_w = std::min(int(heading->w), 1280 - x0);
      ASSERT_GT(vis_w, 0);
      // The dark theme's accent.
      EXPECT_GT(pixels_of(0xE6F03C, x0, y0, vis_w, int(heading->h)), 20);
    }
    EXPECT_EQ(p.qml_warnings(), "");
  }
}

TEST_F(Onboarding, SkipIsStoredAndHoldsAcrossARestart) {
  auto home = first_run_home();
  const auto marker = home->path() / ".local/share/korvane/setup-dismissed";
  {
    Program p(World::get(), "onboarding-skip", {.home = home});
    auto l = wait_setup(p);
    ASSERT_TRUE(l) << p.report();
    EXPECT_FALSE(fs::exists(marker));
    p.click(*l, "setup-skip");
    auto after = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("first-time-setup"); },
                        "the host list", 30s);
    ASSERT_TRUE(after) << p.report();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(p.quit(), 0);
  }
  Program again(World::get(), "onboarding-skip-again", {.home = home});
  auto l = again.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list", 60s);
  ASSERT_TRUE(l) << again.report();
  EXPECT_FALSE(l->shown("first-time-setup"));
}

TEST_F(Onboarding, AStepClosesTheScreenForThisRunOnly) {
  auto home = first_run_home();
  {
    Program p(World::get(), "onboarding-step", {.home = home});
    auto l = wait_setup(p);
    ASSERT_TRUE(l) << p.report();
    // Steps whose pages come later are shown dimmed.
    EXPECT_FALSE(l->find("setup-connect")->enabled);
    p.click(*l, "setup-add-host");
    auto editor = p.wait([](const Look& l) { return l.shown("edit-host"); },
                         "the host editor", 30s);
    ASSERT_TRUE(editor) << p.report();
    EXPECT_FALSE(editor->shown("first-time-setup"));
    EXPECT_EQ(p.quit(), 0);
  }
  // No vault existed at that start, but one does now: no first run any more.
  Program again(World::get(), "onboarding-step-again", {.home = home});
  auto l = again.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list", 60s);
  ASSERT_TRUE(l) << again.report();
  EXPECT_FALSE(l->shown("first-time-setup"));
}

}  // namespace
}  // namespace korvane::acceptance
