// Closing the window while a connection's password question holds half-typed
// input: that connection comes to the front behind the close question, and
// "Keep open" gives the question back with what was typed, so the rest of the
// password finishes the sign-in at the server.
#include <gtest/gtest.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

const Item* connecting(const Look& l) {
  for (const auto* i : l.starting("connecting-tab-"))
    if (i->visible && !i->name.ends_with("-title") && !i->name.ends_with("-status")) return i;
  return nullptr;
}

const Item* keep_open(const Look& l) {
  const auto* i = l.find("dialog.close_sessions.keep");
  return i && i->visible && i->text == "Keep open" ? i : nullptr;
}

class CloseWithTypedInput : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
  void TearDown() override {
    if (World::available()) World::get().relay().stall(false);
  }
};

TEST_F(CloseWithTypedInput, AConnectionWithHalfTypedInputIsShownAndKeptBehindTheCloseQuestion) {
  RemoteUser far;
  Program p(World::get(), "close-check");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.saved_host_beside_a_local_tab("far-half")) << p.report();
  // The server is slow to answer: the user goes back to the local tab meanwhile.
  World::get().relay().stall(true);
  ASSERT_TRUE(steps.connect_again()) << p.report();
  auto dialling = p.wait([](const Look& l) { return connecting(l) != nullptr; }, "the connection's tab", 30s);
  ASSERT_TRUE(dialling) << p.report();
  const std::string tab = connecting(*dialling)->name;
  p.click(*dialling, "tab-1");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("terminal-area") && l.find("terminal-kind") && !l.shown("terminal-kind"); },
                     "the local tab in front"))
      << p.report();
  World::get().relay().stall(false);
  ASSERT_TRUE(steps.trust_key()) << p.report();
  auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                      "the password question", 60s);
  ASSERT_TRUE(asked) << p.report();
  ASSERT_TRUE(asked->shown("terminal-area")) << "the question came over another page\n" << p.report();
  p.screenshot("close-check-asked");
  const auto password = far.password();
  const auto half = password.size() / 2;
  p.type(password.substr(0, half));

  // The close question comes in front of that connection, its page shown.
  p.key("ctrl+shift+q");
  auto q = p.wait([](const Look& l) { return l.shown("workspace-dialog") && keep_open(l); }, "the close question", 20s);
  ASSERT_TRUE(q) << p.report();
  p.screenshot("close-check-question");
  ASSERT_TRUE(connecting(*q)) << "the connection is gone\n" << p.report();
  EXPECT_EQ(connecting(*q)->name, tab);
  EXPECT_FALSE(q->shown("terminal-area")) << "the local tab is still in front\n" << p.report();
  EXPECT_FALSE(q->shown("prompt-dialog"));

  // Kept: the question is back, with the first half of the password in it.
  p.click(*keep_open(*q));
  auto back = p.wait([&](const Look& l) {
    return !l.shown("workspace-dialog") && l.shown("prompt-dialog") && l.focused("credential");
  }, "the question back", 20s);
  ASSERT_TRUE(back) << p.report();
  p.screenshot("close-check-kept");
  // Only the rest is typed: the server lets the user in only if the first half stayed.
  p.type(password.substr(half) + "\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return !l.shown("prompt-dialog") && strip_keys(l).size() == 2 && !connecting(l); },
                     "the host's tab signed in", 60s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
