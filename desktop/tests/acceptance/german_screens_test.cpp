// The window switched to German at 1280x800 and 1000x700: the host list with
// a saved host and the settings pages; every text the user reads there is
// German (no English heading, status or button left), and the screenshots are
// kept for a person to look at.
#include <algorithm>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// Texts that must not stand anywhere in the German window.
const char* const kEnglish[] = {"OTHER HOSTS", "Other hosts", "Not connected", "Connected", "Close tab", "Settings",
                                "Add host"};

std::vector<std::string> english_left(const Look& l) {
  std::vector<std::string> out;
  for (const auto& i : l.items) {
    if (!i.visible || i.text.empty() || i.name == "terminal") continue;
    for (const char* e : kEnglish)
      if (i.text == e) out.push_back(i.name + ": " + i.text);
  }
  return out;
}

TEST(GermanScreens, EveryPageInGermanAtTwoSizes) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "german");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("fern-a", World::get().relay().port(), false)) << p.report();
  auto list = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.starting("host-name-").empty(); },
                     "the saved host", 30s);
  ASSERT_TRUE(list) << p.report();
  // German chosen on the general page, as a user switches.
  p.key("ctrl+shift+s");
  auto general = p.wait([](const Look& l) { return l.shown("choose-language") && !l.shown("wait-layer"); }, "the general page");
  ASSERT_TRUE(general) << p.report();
  p.click(*general, "choose-language");
  auto languages = p.wait([](const Look& l) { return l.shown("settings.general.language_german"); }, "the languages");
  ASSERT_TRUE(languages) << p.report();
  p.click(*languages, "settings.general.language_german");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("sidebar-settings") == "Einstellungen"; }, "the window in German"))
      << p.report();
  p.key("Escape");
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{1000, 700}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    auto l = p.look();
    ASSERT_TRUE(l);
    World::get().input().resize(l->window, w, h);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == w && m.wh == h; }, "the size " + size)) << p.report();
    p.click(*p.look(), "hosts");
    auto hosts = p.wait([](const Look& m) { return m.shown("host-list-page"); }, "the host list");
    ASSERT_TRUE(hosts) << p.report();
    p.screenshot("hosts-" + size);
    EXPECT_EQ(english_left(*hosts), std::vector<std::string>{}) << size;
    p.key("ctrl+shift+s");
    auto settings = p.wait([](const Look& m) { return m.shown("settings-page") && !m.shown("wait-layer"); }, "the settings");
    ASSERT_TRUE(settings) << p.report();
    for (const char* section : {"settings.nav.general", "settings.nav.terminal", "settings.nav.security",
                                "settings.nav.keyboard"}) {
      auto now = p.look();
      ASSERT_TRUE(now && now->find(section)) << section;
      p.click(*now, section);
      auto shown = p.wait([](const Look& m) { return !m.shown("wait-layer"); }, section);
      ASSERT_TRUE(shown) << p.report();
      p.screenshot(std::string(section).substr(13) + "-" + size);
      EXPECT_EQ(english_left(*shown), std::vector<std::string>{}) << section << " " << size;
    }
    p.key("Escape");
    ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("settings-page"); }, "the settings closed")) << p.report();
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
