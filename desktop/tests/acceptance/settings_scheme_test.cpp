// The colour scheme follows the desktop: a stand-in portal on the private
// session bus answers "color-scheme" and sends SettingChanged; with "Match
// system" chosen the real window turns light and dark with it, and stops
// following once a fixed scheme is chosen.
#include <algorithm>
#include <set>
#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/fake_portal.h"

namespace korvane::acceptance {
namespace {

constexpr unsigned kDarkGround = 0x0D0F10, kLightGround = 0xF5F6F7;

// The share of an item's pixels that are the colour, in per cent.
int share_of(const Look& l, const Item& it, unsigned colour) {
  const int x = l.wx + int(it.x), y = l.wy + int(it.y);
  const int w = std::max(1, std::min(int(it.w), 1280 - x)), h = std::max(1, std::min(int(it.h), 1024 - y));
  auto px = World::get().input().pixels(x, y, w, h);
  return int(100 * std::count(px.begin(), px.end(), colour) / std::max<std::size_t>(1, px.size()));
}

class SettingsScheme : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

TEST_F(SettingsScheme, MatchSystemFollowsThePortalInTheWindow) {
  // The portal serves before the program asks it: the first answer is dark.
  desktop::testing::FakePortal portal(1, true, World::get().bus().address());
  Program p(World::get(), "scheme");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("wait-layer"); }, "the host list",
                     60s))
      << p.report();
  p.key("ctrl+shift+s");
  auto s = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  ASSERT_TRUE(s) << p.report();
  p.click(*s, "settings.nav.terminal");
  auto page = p.wait([](const Look& l) {
    return l.shown("settings.appearance.match_system") && !l.shown("wait-layer");
  }, "the terminal page");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "settings.appearance.match_system");
  // The page's ground, where no control stands: the settings' heading column.
  auto ground = [&](unsigned colour, const std::string& what) {
    return p.wait([&](const Look& l) {
      const Item* it = l.find("terminal-settings");
      return it && !l.shown("wait-layer") && share_of(l, *it, colour) > 50;
    }, what, 20s);
  };
  ASSERT_TRUE(ground(kDarkGround, "dark, as the portal says")) << p.report();

  portal.change("color-scheme", sdbus::Variant(std::uint32_t(2)));
  ASSERT_TRUE(ground(kLightGround, "light after the portal's change")) << p.report();
  p.screenshot("scheme-light");
  // Another key changes nothing; "no preference" is not dark, so light stays.
  portal.change("accent-color", sdbus::Variant(std::uint32_t(1)));
  portal.change("color-scheme", sdbus::Variant(std::uint32_t(0)));
  ASSERT_TRUE(ground(kLightGround, "still light")) << p.report();
  portal.change("color-scheme", sdbus::Variant(std::uint32_t(1)));
  ASSERT_TRUE(ground(kDarkGround, "dark again")) << p.report();

  // A fixed choice no longer follows the desktop.
  auto now = p.look();
  ASSERT_TRUE(now);
  p.click(*now, "settings.appearance.light");
  ASSERT_TRUE(ground(kLightGround, "light as chosen")) << p.report();
  portal.change("color-scheme", sdbus::Variant(std::uint32_t(1)));
  std::this_thread::sleep_for(500ms);
  auto after = p.look();
  ASSERT_TRUE(after);
  const Item* it = after->find("terminal-settings");
  ASSERT_TRUE(it);
  EXPECT_GT(share_of(*after, *it, kLightGround), 50);
  EXPECT_EQ(p.qml_warnings(), "");
}

// How many different pictures the terminal shows over 1.6 s, looked at every 100 ms.
int pictures(Program& p) {
  std::set<std::size_t> seen;
  for (int i = 0; i < 16; ++i) {
    auto l = p.look();
    const Item* t = l ? l->find("terminal") : nullptr;
    if (!t) return 0;
    auto px = World::get().input().pixels(l->wx + int(t->x), l->wy + int(t->y), int(t->w), int(t->h));
    std::size_t h = 0;
    for (unsigned v : px) h = h * 1000003u + v;
    seen.insert(h);
    std::this_thread::sleep_for(100ms);
  }
  return int(seen.size());
}

// The blinking cursor: off by default, on from the terminal page in the tab
// that is open (the shell idle, so nothing else changes the picture), off again.
TEST_F(SettingsScheme, CursorBlinkMakesTheOpenTerminalsCursorBlinkAndStop) {
  Program p(World::get(), "blink");
  auto hosts = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("wait-layer"); }, "the workspace", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.new_local_tab(*hosts);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  std::this_thread::sleep_for(500ms);  // the prompt's last frame drawn
  EXPECT_EQ(pictures(p), 1) << "the cursor changes without blinking on";
  auto set_blink = [&] {
    p.key("ctrl+shift+s");
    auto s = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
    if (!s) return false;
    p.click(*s, "settings.nav.terminal");
    auto page = p.wait([](const Look& l) { return l.shown("cursor-blink") && !l.shown("wait-layer"); }, "the toggle");
    if (!page) return false;
    p.click(*page, "cursor-blink");
    if (!p.wait([](const Look& l) { return !l.shown("wait-layer"); }, "the save")) return false;
    p.key("Escape");
    return p.wait_prompt().has_value();
  };
  ASSERT_TRUE(set_blink()) << p.report();
  EXPECT_GE(pictures(p), 2) << "the cursor does not blink";
  // Typing shows it at once and it goes on blinking.
  p.type("x");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("kv$ x") != std::string::npos; }, "the echo"))
      << p.report();
  EXPECT_GE(pictures(p), 2);
  p.key("BackSpace");
  ASSERT_TRUE(set_blink()) << p.report();
  std::this_thread::sleep_for(600ms);  // a blink's last half may still be on the screen
  EXPECT_EQ(pictures(p), 1) << "the cursor still blinks";
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
