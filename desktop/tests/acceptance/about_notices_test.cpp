// The about block as a user reads it: the licence list names the libraries
// the program links (D-Bus and TPM among them) and the one it loads when
// present (libfido2); the privacy line names no update check, which this
// build does not have.
#include <algorithm>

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
  p.click(*page, "read-licenses");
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
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
