// A key file whose passphrase takes long to open, imported on the keys page:
// once the passphrase is given, the window waits for the import (its wait
// layer over the page, the page's buttons off), and the wait goes when the
// key is in.
#include <chrono>

#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

TEST(KeysWait, ASlowKeyFileHoldsTheWindowsWaitUntilItIsIn) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  Program p(World::get(), "keys-wait");
  auto start = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the workspace");
  ASSERT_TRUE(start) << p.report();
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  // Many key-derivation rounds: the file takes seconds to open.
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "400", "-N", "slow pw", "-C", "slow@file", "-f",
                      (ssh_dir / "id_slow").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;

  p.click(*start, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("import-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("wait-layer"));
  auto asked = import_key_file_to_passphrase(p, *page, "id_slow", std::chrono::seconds(60));
  ASSERT_TRUE(asked) << p.report();
  p.type("slow pw\n");

  // The question gone, the key still opening: the window waits.
  auto waiting = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.shown("wait-layer") && !key_row(l, "id_slow");
  }, "the window's wait while the file opens");
  ASSERT_TRUE(waiting) << p.report();
  const Item* submit = waiting->find("import-key-submit");
  ASSERT_TRUE(submit) << p.report();
  EXPECT_FALSE(submit->enabled) << "the page is busy while the window waits";
  p.screenshot("keys-import-waiting");

  auto imported = p.wait([](const Look& l) {
    return key_row(l, "id_slow") && !l.shown("wait-layer") && l.text("keys-notice") == "The key is imported.";
  }, "the key in and the wait gone", std::chrono::seconds(120));
  ASSERT_TRUE(imported) << p.report();
  const Item* again = imported->find("import-key");
  ASSERT_TRUE(again) << p.report();
  EXPECT_TRUE(again->enabled);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
