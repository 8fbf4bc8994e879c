// A paste of several lines into an SSH tab, as a user meets it: the window
// asks first, naming the line count and the server; Enter on the fresh
// question and Escape send nothing; "Paste as one line" joins the lines with
// spaces; "Paste" sends them as they are. The server's shell shows what came.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class PasteConfirm : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
    KORVANE_REQUIRE_PEER(ts::run({"sh", "-c", "command -v xclip"}).status == 0, "xclip");
  }
};

TEST_F(PasteConfirm, SeveralLinesAskFirstAndGoAsTheAnswerSays) {
  RemoteUser far;
  Program p(World::get(), "paste-confirm");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-paste", World::get().relay().port()) && steps.trust_key() && steps.give_password() &&
              p.wait_prompt(60s))
      << p.report();
  const auto out = far.file("pasted.out");
  const std::string two = "echo one >> " + out.string() + "\necho two >> " + out.string();

  // The question a paste of `text` raises, Cancel holding the keys.
  auto ask = [&](const std::string& text, const std::string& why) {
    ClipboardOwner owner(text);
    p.key("ctrl+shift+v");
    return p.wait([](const Look& l) { return l.shown("confirm-paste") && l.focused("action.cancel"); }, why);
  };
  auto gone = [&] {
    return p.wait([](const Look& l) { return !l.shown("confirm-paste") && l.focused("terminal"); },
                  "the question gone, the keys back on the terminal");
  };

  // Enter on the fresh question is Cancel; Escape cancels too.
  auto first = ask(two, "the question over the tab");
  ASSERT_TRUE(first) << p.report();
  EXPECT_EQ(first->text("paste-title"), "Paste multiple lines?");
  EXPECT_EQ(first->text("paste-body"), "The clipboard contains 2 lines. Each line runs on far-paste immediately.");
  EXPECT_EQ(first->text("paste-preview"), two);
  p.screenshot("paste-question");
  p.key("Return");
  ASSERT_TRUE(gone()) << p.report();
  ASSERT_TRUE(ask(two, "the question again")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(gone()) << p.report();
  // What a keystroke after the question reaches proves the shell got none of the paste.
  p.type("echo after-cancel\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("terminal").find("\nafter-cancel") != std::string::npos; },
                     "the shell answering"))
      << p.report();
  EXPECT_EQ(far.received().find("echo one"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  // Tab goes to "Paste as one line": each line feed becomes a space.
  ASSERT_TRUE(ask(two, "the question for one line")) << p.report();
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("dialog.paste.as_one_line"); }, "Paste as one line focused"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(gone()) << p.report();
  const std::string joined = "echo one >> " + out.string() + " echo two >> " + out.string();
  ASSERT_TRUE(p.wait([&](const Look&) { return far.received().find(joined) != std::string::npos; },
                     "the joined line at the server"))
      << p.report();
  p.key("Return");
  EXPECT_EQ(read_when_ends_with(out, "two\n"), "one echo two\n") << p.report();

  // Lines copied whole end with a line feed: it ends the last line and adds
  // none to the count. Shift+Tab from Cancel is "Paste", which sends them unchanged.
  const std::string copied = "echo three >> " + out.string() + "\necho four >> " + out.string() + "\n";
  auto last = ask(copied, "the question for two whole lines");
  ASSERT_TRUE(last) << p.report();
  EXPECT_EQ(last->text("paste-body"), "The clipboard contains 2 lines. Each line runs on far-paste immediately.");
  p.key("shift+Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("action.paste"); }, "Paste focused")) << p.report();
  p.key("Return");
  ASSERT_TRUE(gone()) << p.report();
  ASSERT_TRUE(p.wait([&](const Look&) { return far.received().find("echo four") != std::string::npos; },
                     "both lines at the server"))
      << p.report();
  // A shell that holds a bracketed paste runs it at Enter; one that does not has run it already.
  p.key("Return");
  EXPECT_EQ(read_when_ends_with(out, "four\n"), "one echo two\nthree\nfour\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
