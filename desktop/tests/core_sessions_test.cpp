// The "+" path over the real sessions: a local bash in a pty behind a tab.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/session/tests/manual_scheduler.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/core_sessions.h"
#include "desktop/workspace/workspace.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace {
namespace {

std::string screen(term::Terminal& t) {
  auto a = t.read_screen();
  return a.screen ? a.screen->text : std::string();
}

template <class F>
bool wait_until(F&& f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

TEST(CoreSessions, NewLocalShellOpensATabWhoseTerminalShowsTheShell) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  testsupport::TempDir home{"korvane-desktop-local"};
  std::ofstream(home.path() / "shells") << "/bin/bash\n";
  pty::ShellSources src;
  src.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}, {"SHELL", "/bin/bash"}, {"PS1", "$ "}};
  src.shells_file = home.path() / "shells";
  src.account_shell = "/bin/bash";
  auto scheduler = std::make_shared<core::session::testing::ManualScheduler>();
  core::session::SessionService service(scheduler, [](std::function<void()> fn) {
    fn();
    return true;
  }, src);
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>());
  pty::ShellRequest shell;
  shell.shell = "/bin/bash";
  shell.login = false;
  {
    CoreSessions sessions(service, ws, shell, {100, 30, 8, 16});
    ws.new_local_shell();
    ASSERT_FALSE(sessions.last_error()) << sessions.last_error()->key;
    ASSERT_EQ(ws.tabs().size(), 1u);
    const auto id = ws.tabs()[0].session_id;
    auto term = sessions.terminal(id);
    ASSERT_NE(term, nullptr);
    EXPECT_TRUE(sessions.live(id));

    ASSERT_TRUE(sessions.write_input(id, "stty size; echo TY''PED", true));
    EXPECT_TRUE(wait_until([&] { return screen(*term).find("TYPED\n") != std::string::npos; })) << screen(*term);
    EXPECT_NE(screen(*term).find("30 100"), std::string::npos) << screen(*term);

    ASSERT_TRUE(sessions.resize(id, {90, 20, 8, 16}));
    // The terminal tells the pty 50 ms after the last size change.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(sessions.write_input(id, "stty size; echo RE''SIZED", true));
    EXPECT_TRUE(wait_until([&] { return screen(*term).find("RESIZED\n") != std::string::npos; })) << screen(*term);
    EXPECT_NE(screen(*term).find("20 90"), std::string::npos) << screen(*term);
    EXPECT_FALSE(sessions.write_input("no-such-session", "x"));
  }
  EXPECT_TRUE(service.shutdown({}, {}));
  scheduler->run_due();
}

}  // namespace
}  // namespace korvane::desktop::workspace
