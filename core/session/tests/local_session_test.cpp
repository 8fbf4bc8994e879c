// Local shell sessions under real bash and dash in a pty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/session/service.h"
#include "core/session/tests/manual_scheduler.h"
#include "core/session/tests/session_support.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using testing::EventLog;
using testing::wait_screen;
using testing::wait_until;

struct Local {
  testsupport::TempDir home{"korvane-local"};
  std::shared_ptr<testing::ManualScheduler> clock = std::make_shared<testing::ManualScheduler>();
  std::unique_ptr<SessionService> service;

  explicit Local(const std::string& shell) {
    std::ofstream(home.path() / "shells") << "/bin/bash\n/bin/dash\n";
    pty::ShellSources src;
    src.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}, {"SHELL", shell}, {"PS1", "$ "},
               {"ENV", "/dev/null"}};
    src.shells_file = home.path() / "shells";
    src.account_shell = shell;
    service = std::make_unique<SessionService>(clock, testing::inline_dispatch(), src);
  }
  LocalRequest request(const std::string& shell) const {
    LocalRequest r;
    r.shell.shell = shell;
    r.shell.login = false;
    if (shell == "/bin/bash") r.shell.args = {"--norc", "--noprofile"};  // the machine's start-up files stay out
    r.terminal.size = {100, 30, 8, 16};
    r.title = "local";
    return r;
  }
};

class LocalSession : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(std::filesystem::exists(GetParam()), GetParam()); }
};

TEST_P(LocalSession, OutputInputResizeAndExit) {
  Local env(GetParam());
  auto opened = env.service->open_local_session(env.request(GetParam()));
  ASSERT_TRUE(opened) << opened.error().key;
  EventLog log(*opened->link);
  ASSERT_TRUE(env.service->write_input(opened->attachment, "echo MA''RK1", true));
  ASSERT_TRUE(wait_screen(*opened->link, "MARK1\n")) << testing::screen(*opened->link);

  ASSERT_TRUE(env.service->resize(opened->attachment, {132, 43, 9, 18}));
  // The terminal tells its input side 50 ms after the last size change.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(env.service->write_input(opened->attachment, "stty size; echo DO''NE2", true));
  ASSERT_TRUE(wait_screen(*opened->link, "DONE2")) << testing::screen(*opened->link);
  EXPECT_NE(testing::screen(*opened->link).find("43 132"), std::string::npos);

  auto tabs = env.service->tabs();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].kind, SessionKind::Local);
  EXPECT_EQ(tabs[0].title, "local");

  ASSERT_TRUE(env.service->write_input(opened->attachment, "exit 7", true));
  ASSERT_TRUE(wait_until([&] { return !log.of<term::event::ProcessExit>().empty(); }));
  auto exits = log.of<term::event::ProcessExit>();
  EXPECT_TRUE(exits[0].has_code);
  EXPECT_EQ(exits[0].code, 7);

  env.service->detach(opened->attachment);
  env.clock->run_due();
  EXPECT_TRUE(env.service->tabs().empty());
  EXPECT_EQ(env.service->registry()->find(opened->session), nullptr);
}

TEST_P(LocalSession, HiddenInputIsReportedToTheTerminal) {
  Local env(GetParam());
  auto opened = env.service->open_local_session(env.request(GetParam()));
  ASSERT_TRUE(opened);
  // dash has no read -s: stty does what it does.
  const std::string cmd = GetParam() == "/bin/bash" ? "read -s secret; echo GOT=${#secret}"
                                                    : "stty -echo; read secret; stty echo; echo GOT=${#secret}";
  ASSERT_TRUE(env.service->write_input(opened->attachment, cmd, true));
  ASSERT_TRUE(wait_until([&] { return opened->link->hidden_input(); }));
  ASSERT_TRUE(env.service->write_input(opened->attachment, "hunter2", true));
  ASSERT_TRUE(wait_screen(*opened->link, "GOT=7")) << testing::screen(*opened->link);
  EXPECT_EQ(testing::screen(*opened->link).find("hunter2"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return !opened->link->hidden_input(); }));
  env.service->close_session(opened->session);
  env.clock->run_due();
  EXPECT_EQ(env.service->registry()->find(opened->session), nullptr);
}

TEST_P(LocalSession, ShellWithUnreadTerminalIsSlowedNotBuffered) {
  Local env(GetParam());
  auto opened = env.service->open_local_session(env.request(GetParam()));
  ASSERT_TRUE(opened);
  // 64 MiB of output: far more than the terminal's 1 MiB queue.
  ASSERT_TRUE(env.service->write_input(opened->attachment, "head -c 67108864 /dev/zero | tr '\\0' 'x'; echo; echo EN''D", true));
  ASSERT_TRUE(wait_screen(*opened->link, "END", std::chrono::seconds(120)));
  EXPECT_LE(opened->link->terminal()->queued_output(), term::kMaxQueuedOutput);
}

// A tab's close asks only while a program holds the shell's foreground: not
// for the idle shell, yes while sleep runs, no again once it is interrupted,
// and no once the session is closed.
TEST_P(LocalSession, OnlyAProgramInTheForegroundCountsAsRunning) {
  Local env(GetParam());
  auto opened = env.service->open_local_session(env.request(GetParam()));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(env.service->write_input(opened->attachment, "echo RE''ADY", true));
  ASSERT_TRUE(wait_screen(*opened->link, "READY\n")) << testing::screen(*opened->link);
  EXPECT_FALSE(env.service->runs_a_program(opened->attachment));
  ASSERT_TRUE(env.service->write_input(opened->attachment, "sleep 30", true));
  EXPECT_TRUE(wait_until([&] { return env.service->runs_a_program(opened->attachment); }));
  ASSERT_TRUE(env.service->write_input(opened->attachment, "\x03", false));
  EXPECT_TRUE(wait_until([&] { return !env.service->runs_a_program(opened->attachment); }));
  env.service->close_session(opened->session);
  env.clock->run_due();
  EXPECT_FALSE(env.service->runs_a_program(opened->attachment));
}

// Restricted text (lines the user has yet to confirm) goes in only with the
// confirmation, and its refusal comes before the tab is looked up; an empty
// text with submit is an Enter alone.
TEST_P(LocalSession, RestrictedInputNeedsTheConfirmation) {
  Local env(GetParam());
  auto opened = env.service->open_local_session(env.request(GetParam()));
  ASSERT_TRUE(opened);
  auto refused = env.service->send_input(opened->attachment, {"echo NO''PE", true, true}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::permission_denied);
  refused = env.service->send_input(RecordId::make(), {"echo NO''PE", true, true}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::permission_denied);
  // The same text unrestricted to a tab that is not there: the tab is gone.
  refused = env.service->send_input(RecordId::make(), {"echo NO''PE", true, false}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::connection_lost);

  ASSERT_TRUE(env.service->send_input(opened->attachment, {"echo A''1; echo B''2", false, true}, true));
  ASSERT_TRUE(env.service->send_input(opened->attachment, {"", true, false}, false));
  ASSERT_TRUE(wait_screen(*opened->link, "A1\nB2\n")) << testing::screen(*opened->link);
  EXPECT_EQ(testing::screen(*opened->link).find("NOPE"), std::string::npos);
  env.service->close_session(opened->session);
  env.clock->run_due();
}

INSTANTIATE_TEST_SUITE_P(Shells, LocalSession, ::testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto& info) { return std::filesystem::path(info.param).filename().string(); });

TEST(LocalSessionStart, RefusedDuringShutdownEndsTheShell) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  Local env("/bin/bash");
  pid_t started = -1;
  env.service->before_enter_for_test = [&] {
    // Shutdown wins the race between the shell's start and the session's entry.
    auto r = env.service->shutdown({}, {});
    EXPECT_TRUE(r);
  };
  auto opened = env.service->open_local_session(env.request("/bin/bash"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::cancelled);
  EXPECT_TRUE(env.service->registry()->sessions().empty());
  // The shell that had started is hung up and reaped: no child of ours is left.
  const std::string none_left = "! pgrep -x bash -P " + std::to_string(::getpid()) + " >/dev/null";
  EXPECT_TRUE(wait_until([&] { return std::system(none_left.c_str()) == 0; }))
      << testsupport::run({"ps", "-o", "pid,pgid,sid,stat,wchan:20,cmd", "--ppid", std::to_string(::getpid())}).output;
  (void)started;
  // A later request is refused before anything starts.
  env.service->before_enter_for_test = nullptr;
  auto again = env.service->open_local_session(env.request("/bin/bash"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::cancelled);
}

TEST(LocalSessionStart, RefusedPtyLeavesNothingBehind) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  Local env("/bin/bash");
  auto r = env.request("/bin/bash");
  r.terminal.size.rows = 501;  // the pty takes at most 500 rows
  auto opened = env.service->open_local_session(r);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::invalid_input);
  EXPECT_TRUE(env.service->registry()->sessions().empty());
  EXPECT_TRUE(env.service->tabs().empty());
}

TEST(LocalSessionStart, ShellOutsideTheListIsRefused) {
  Local env("/bin/bash");
  auto r = env.request("/usr/bin/env");
  auto opened = env.service->open_local_session(r);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::invalid_input);
  EXPECT_TRUE(env.service->registry()->sessions().empty());
}

// A recording into a new file: the rows the screen showed since the start, in
// a file of mode 0600; an existing file is refused and left as it was; a stop
// without a recording says so.
TEST(LocalSessionRecording, TheFileHoldsTheRowsShownSinceTheStart) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  Local env("/bin/bash");
  auto opened = env.service->open_local_session(env.request("/bin/bash"));
  ASSERT_TRUE(opened) << opened.error().key;
  const auto& a = opened->attachment;
  ASSERT_TRUE(env.service->write_input(a, "echo BEF''ORE", true));
  ASSERT_TRUE(wait_screen(*opened->link, "BEFORE\n")) << testing::screen(*opened->link);
  // Gone before it ran: nothing tracked.
  EXPECT_EQ(env.service->stop_recording(a).error().key, "core.not_found");

  const auto file = env.home.path() / "rec.txt";
  ::umask(0);  // a wide umask still gives 0600
  auto started = env.service->start_recording(a, file);
  ::umask(022);
  ASSERT_TRUE(started) << started.error().key;
  EXPECT_TRUE(env.service->recording(a));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(env.service->write_input(a, "echo IN''SIDE; echo AG''AIN", true));
  ASSERT_TRUE(wait_screen(*opened->link, "AGAIN\n")) << testing::screen(*opened->link);
  ASSERT_TRUE(env.service->stop_recording(a));
  EXPECT_FALSE(env.service->recording(a));
  const auto text = testsupport::read_file(file);
  EXPECT_EQ(text.find("BEFORE"), std::string::npos) << text;
  EXPECT_NE(text.find("echo IN''SIDE; echo AG''AIN\nINSIDE\nAGAIN\n"), std::string::npos) << text;

  // Never over an existing file, nor into a missing folder.
  std::ofstream(env.home.path() / "kept.txt") << "kept";
  EXPECT_EQ(env.service->start_recording(a, env.home.path() / "kept.txt").error().key, "core.local_io");
  EXPECT_EQ(testsupport::read_file(env.home.path() / "kept.txt"), "kept");
  EXPECT_EQ(env.service->start_recording(a, env.home.path() / "no" / "rec.txt").error().key, "core.not_found");
  EXPECT_EQ(env.service->start_recording(RecordId::make(), env.home.path() / "x.txt").error().key, "core.connection_lost");
  EXPECT_FALSE(std::filesystem::exists(env.home.path() / "x.txt"));
}

}  // namespace
}  // namespace korvane::core::session
