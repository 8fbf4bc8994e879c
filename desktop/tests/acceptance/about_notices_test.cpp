// The about block as a user reads it: the licence list names the libraries
// the program links (D-Bus and TPM among them) and the one it loads when
// present (libfido2), and an entry opens to its licence texts; the privacy
// line names no update check, which a copy without a checker of its own (one
// its package manager updates) does not run.
#include <algorithm>
#include <thread>

#include "common/build_info.h"
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

TEST(AboutNotices, TheListNamesWhatTheProgramLinksAndLoads) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  auto needed = ts::run_stdout({"readelf", "-d", KORVANE_DESKTOP_EXE});
  ASSERT_EQ(needed.status, 0) << needed.errors;
  ASSERT_NE(needed.output.find("libsdbus-c++.so"), std::string::npos);
  ASSERT_NE(needed.output.find("libtss2-esys.so"), std::string::npos);
  Program p(World::get(), "about-notices");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sidebar-settings"); }, "the workspace", 60s)) << p.report();
  p.key("ctrl+shift+s");
  auto page = p.wait([](const Look& l) { return l.shown("read-licenses") && !l.shown("wait-layer"); }, "the about block");
  ASSERT_TRUE(page) << p.report();
  const auto privacy = page->text("about-privacy");
  EXPECT_FALSE(privacy.empty());
  EXPECT_EQ(privacy.find("update"), std::string::npos) << privacy;
  auto below = p.scroll_to("read-licenses");
  ASSERT_TRUE(below) << p.report();
  p.click(*below, "read-licenses");
  auto list = p.wait([](const Look& l) { return l.starting("license-item-").size() > 10; }, "the notices");
  ASSERT_TRUE(list) << p.report();
  std::vector<std::string> heads;
  for (const auto* i : list->starting("license-")) heads.push_back(i->text);
  for (const char* name : {"sd-bus-c++", "TPM2 Software Stack (tpm2-tss ESAPI)", "TPM2 Software Stack (tpm2-tss TCTI loader)",
                           "xkbcommon", "libfido2", "OpenSSL"}) {
    EXPECT_TRUE(std::ranges::any_of(heads, [&](const std::string& h) { return h.starts_with(std::string(name) + " "); }))
        << name << " is not in the list";
  }
  p.screenshot("about-notices");
  // A click on an entry opens its licence texts beneath it. The page is
  // scrolled until the entry stands whole in the window, and clicked only
  // once it keeps its place over two looks (a scrolled page settles first).
  std::optional<Look> opened;
  double last_y = -1;
  for (int i = 0; i < 120 && !opened; ++i) {
    auto l = p.look();
    ASSERT_TRUE(l) << p.report();
    const Item* openssl = nullptr;
    for (const auto* it : l->starting("license-"))
      if (it->text.starts_with("OpenSSL ")) openssl = it;
    const Item* root = l->find("workspace-root");
    ASSERT_TRUE(openssl && root) << p.report();
    const std::string item = openssl->path.substr(openssl->path.rfind('/') + 1);  // its "license-item-N"
    // Nothing is decided while the page still moves.
    const bool settled = openssl->y == last_y;
    last_y = openssl->y;
    const bool in_view = openssl->y >= 40 && openssl->y + openssl->h + 8 <= root->h;
    if (settled && in_view) {
      p.click(*openssl);
      opened = p.wait([&](const Look& k) {
        const auto* t = k.find("license-text-1", item);
        return t && t->visible;
      }, "OpenSSL's licence texts", 5s);
    } else if (settled) {
      p.wheel(*root, openssl->y < 40 ? 1 : -1);  // over the page, in the window
    }
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(opened) << p.report();
  EXPECT_NE(opened->text("license-text-1").find("Apache License"), std::string::npos);
  EXPECT_FALSE(opened->text("license-text-0").empty());
  EXPECT_EQ(p.qml_warnings(), "");
}

// The links the build information gives are drawn and the support buttons
// open the support centre with the interface language and their category,
// handed to the system's address opener.
TEST(AboutSupport, TheButtonsOpenTheSupportCentreInTheInterfaceLanguage) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  for (const bool german : {false, true}) {
    SCOPED_TRACE(german ? "German" : "English");
    UrlRecorder opener;
    Program p(World::get(), german ? "about-support-de" : "about-support",
              {.args = german ? std::vector<std::string>{"--de"} : std::vector<std::string>{}, .env = opener.env()});
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sidebar-settings"); }, "the workspace", 60s)) << p.report();
    p.key("ctrl+shift+s");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("settings-about") && !l.shown("wait-layer"); }, "the about block"))
        << p.report();
    auto legal = p.scroll_to("legal-link-1");
    ASSERT_TRUE(legal) << p.report();
    EXPECT_TRUE(legal->shown("legal-link-0"));
    EXPECT_FALSE(legal->shown("legal-missing-0") || legal->shown("legal-missing-1"));
    auto buttons = p.scroll_to("about-support-1");
    ASSERT_TRUE(buttons) << p.report();
    EXPECT_TRUE(buttons->shown("about-conformity"));
    EXPECT_TRUE(buttons->shown("about-support-hint"));
    p.screenshot(german ? "about-support-de" : "about-support");
    const std::string lang = german ? "de" : "en";
    for (const auto& [button, category] : {std::pair{"about-support-1", "bug"}, std::pair{"about-support-0", "help"}}) {
      const std::string want = std::string(support::kSupportPage) + "?lang=" + lang + "&category=" + category + "\n";
      auto l = p.look();
      ASSERT_TRUE(l) << p.report();
      p.click(*l, button);
      EXPECT_TRUE(ts::wait_until([&] { return opener.opened().ends_with(want); }, 20s))
          << button << " opened " << opener.opened() << p.report();
    }
    EXPECT_EQ(p.qml_warnings(), "");
  }
}

}  // namespace
}  // namespace korvane::acceptance
