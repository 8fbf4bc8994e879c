// Keys and questions: a question takes only the keys typed after it is shown;
// keys typed while the window works on a connection go nowhere; in a password
// field Ctrl+A marks all of it.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class QuestionKeysJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

struct Unstall {
  ~Unstall() { World::get().relay().stall(false); }
};

TEST_F(QuestionKeysJourney, KeysTypedWhileWorkingDoNotReachThePasswordQuestion) {
  RemoteUser far;
  Program p(World::get(), "question-keys");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("early-keys", World::get().relay().port())) << p.report();
  // The first-seen key's fingerprint stands in the monospace font, apart from the words.
  auto first = p.wait([](const Look& l) {
    for (const auto* it : l.all("dialog-paragraph"))
      if (it->visible && it->text.find("SHA256:") != std::string::npos) return true;
    return false;
  }, "the first-seen key question");
  ASSERT_TRUE(first) << p.report();
  for (const auto* it : first->all("dialog-paragraph")) {
    if (!it->visible) continue;
    const bool fp = it->text.find("SHA256:") != std::string::npos;
    EXPECT_EQ(it->line.find("font=JetBrains Mono") != std::string::npos, fp) << it->line;
  }
  ASSERT_TRUE(steps.trust_key()) << p.report();
  // The key is trusted now; this sign-in is left.
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                     "the first password question"))
      << p.report();
  p.key("Escape");
  auto list = p.wait([](const Look& l) { return !l.shown("prompt-dialog") && first_row_button(l, "connect-"); },
                     "the host list after the cancel");
  ASSERT_TRUE(list) << p.report();
  // A cancel is no error: nothing says something went wrong, then or a moment later.
  std::this_thread::sleep_for(2s);
  list = p.look();
  ASSERT_TRUE(list && first_row_button(*list, "connect-")) << p.report();
  for (const auto& it : list->items)
    EXPECT_FALSE(it.visible && it.text.find("Something went wrong") != std::string::npos) << it.name << p.report();

  // The server holds its greeting back: the window works on the connection.
  Unstall unstall;
  World::get().relay().stall(true);
  p.click(*first_row_button(*list, "connect-"));
  auto working = p.wait([](const Look& l) { return l.shown("workspace-busy") || l.shown("wait-layer"); },
                        "the window working on the connection");
  ASSERT_TRUE(working) << p.report();
  p.type("typed-early");
  // More keys as the server answers: the question comes up while they arrive.
  World::get().relay().stall(false);
  p.type("typed-while-it-came");
  auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                  "the password question");
  ASSERT_TRUE(q) << p.report();
  // The field is empty: the password typed now is the whole answer, and
  // Ctrl+A marks what was typed first so the password replaces it.
  p.type("not-the-password");
  p.key("ctrl+a");
  p.type(far.password() + "\n");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto f = far.file("signed-in");
  p.type("echo in > " + f.string() + "\n");
  EXPECT_EQ(read_when_ends_with(f, "\n"), "in\n");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
