// The program started from a shell with options: "--help" prints what it takes
// and ends without a window, as desktop programs do; an option it does not take
// is refused with the same list; the toolkit's own options still pass.
#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

TEST(ProgramOptions, HelpPrintsTheOptionsAndAnUnknownOneIsRefused) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Home home;
  auto env = home.env();
  for (const auto& e : World::get().x().env()) env.push_back(e);
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;  // the list on stdout (else on stderr)
    std::string first_line;
  } cases[] = {
      {{"--help"}, 0, true, "Usage: korvane-desktop [OPTION...] [-- LINK]"},
      {{"-h", "--local"}, 0, true, "Usage: korvane-desktop [OPTION...] [-- LINK]"},
      {{"--de", "--frobnicate"}, 2, false, "korvane-desktop: unknown option '--frobnicate'"},
      {{"-platform", "xcb", "-x"}, 2, false, "korvane-desktop: unknown option '-x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv{KORVANE_DESKTOP_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The old program opened its window here and never ended by itself.
    auto r = ts::run_stdout(argv, std::nullopt, env, 20s);
    ASSERT_EQ(r.status, c.status) << r.output << r.errors;
    const auto& text = c.on_stdout ? r.output : r.errors;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << text;
    for (const char* option : {"--local", "--de", "--license-notices", "-h, --help", "-- LINK"})
      EXPECT_NE(text.find(option), std::string::npos) << option << " is not listed:\n" << text;
    if (c.on_stdout) EXPECT_EQ(r.errors, "");
    else EXPECT_EQ(r.output, "");
  }
  // The notices still come first and alone.
  auto notices = ts::run_stdout({KORVANE_DESKTOP_EXE, "--license-notices", "--help"}, std::nullopt, env, 20s);
  ASSERT_EQ(notices.status, 0) << notices.errors;
  EXPECT_EQ(notices.output.find("Usage:"), std::string::npos);
  EXPECT_NE(notices.output.find("OpenSSL"), std::string::npos);
}

// A toolkit option with its value, then ours: the window opens as usual.
TEST(ProgramOptions, TheToolkitsOwnOptionsStillOpenTheWindow) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "toolkit-options", {.args = {"-platform", "xcb", "--local"}});
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
