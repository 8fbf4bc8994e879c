// Snippets as a user keeps them: made on the Snippets page with a placeholder,
// run into a live SSH tab, the placeholder filled in the fill dialog; the
// server's shell runs exactly that text (it writes a file read here).
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class Snippets : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }

  // A remote tab of a new host at its prompt.
  static bool remote_tab(Program& p, const RemoteUser& far, const std::string& host) {
    HostSteps steps{p, far};
    return steps.add_host(host, World::get().relay().port()) && steps.trust_key() && steps.give_password() &&
           p.wait_prompt(60s);
  }

  // The snippets page with a new snippet saved from typed keys; the look with
  // the saved snippet open.
  static std::optional<Look> make_snippet(Program& p, const std::string& name, const std::string& command) {
    auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets");
    if (!shown) return std::nullopt;
    p.click(*shown, "nav-snippets");
    auto page = p.wait(
        [](const Look& l) {
          return l.shown("snippets-page") && l.shown("snippets-empty") && l.focused("editor-first-input");
        },
        "the snippets page loaded, its name field focused");
    if (!page) return std::nullopt;
    p.type(name);
    p.click(*page, "snippet-command");
    p.type(command);
    auto typed = p.wait([](const Look& l) { return l.shown("snippet-placeholder-0"); }, "its placeholder row");
    if (!typed) return std::nullopt;
    p.click(*typed, "save-snippet");
    return p.wait([](const Look& l) { return l.shown("snippet-row-0") && l.shown("delete-snippet"); },
                  "the saved snippet in the list, open");
  }
};

TEST_F(Snippets, APlaceholderFilledInRunsInTheSshTab) {
  RemoteUser far;
  Program p(World::get(), "snippet-run");
  ASSERT_TRUE(remote_tab(p, far, "far-snip")) << p.report();
  const auto out = far.file("snippet.out");
  auto saved = make_snippet(p, "mark", "echo {{word}} > " + out.string());
  ASSERT_TRUE(saved) << p.report();
  EXPECT_NE(saved->text("snippet-row-0").find("mark"), std::string::npos) << saved->text("snippet-row-0");

  // "Run in" goes to the tab the page was opened from.
  const auto* target = saved->find("snippet-target");
  ASSERT_TRUE(target && target->visible && target->enabled) << p.report();
  EXPECT_NE(target->text.find("far-snip"), std::string::npos) << target->text;
  p.click(*target);
  auto fill = p.wait([](const Look& l) { return l.shown("snippet-fill") && l.focused("snippet-fill-input-0"); },
                     "the fill dialog with its field focused");
  ASSERT_TRUE(fill) << p.report();
  p.type("hello-snippet\n");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(read_when_ends_with(out, "\n"), "hello-snippet\n");
  // Typed once, as one line: the shell got the command and its Enter.
  const auto received = far.received();
  EXPECT_NE(received.find("echo hello-snippet > " + out.string() + "\r"), std::string::npos) << received;
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
