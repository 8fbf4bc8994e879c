/*
 * Runs real shells through start_local_shell and judges them by what reaches a RecordingSink and
 * by what /proc and kill say of their processes. A test types commands with type(), blocks on the
 * sink until a marker shows up, then examines the collected output. Markers are typed with an
 * empty pair of quotes inside, as in DO''NE: the terminal echoes the quotes, the shell drops them,
 * so DONE can only be the command's output and never the echo of the typed line. Tests of a
 * shell's end wait for exited() first, or poll the process itself once the shell object has been
 * told to let go.
 */
#include "pty/local_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/async/runtime.h"
#include "testsupport/testsupport.h"

namespace korvane::pty {
namespace {

using namespace std::chrono_literals;

// The callbacks arrive from the runtime while the test thread reads, so one mutex guards all the
// recorded state. Callbacks that change what a wait looks at notify cv_, and the accessors return
// copies, so a test never holds a reference into a string that is still growing.
class RecordingSink : public ShellSink {
public:
  // `refuse_every`: every so many offers are refused for space; the wake
  // comes from a thread of the test's own, as a terminal's worker gives it.
  explicit RecordingSink(int refuse_every = 0) : refuse_every_(refuse_every) {}
  Fed try_feed(std::span<const std::uint8_t> bytes) override {
    std::lock_guard l(m_);
    // With refuse_every 3, offers 1 and 2 are taken, 3 is refused, 4 and 5 are taken, 6 is
    // refused. A refused offer records nothing, so the same bytes offered again appear once in the
    // output.
    if (refuse_every_ > 0 && ++offers_ % refuse_every_ == 0) return {.closed = false, .accepted = false};
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    cv_.notify_all();
    return {.closed = closed_, .accepted = !closed_};
  }
  void on_space(std::function<void()> wake) override {
    // Held until the wake's thread has been joined: a wake that called back into this sink would
    // deadlock.
    std::lock_guard l(m_);
    ++refusals_;
    // Joined at once: the wake only posts, and no thread of the test outlives it.
    std::thread(std::move(wake)).join();
  }
  void hidden_input(bool hidden) override {
    std::lock_guard l(m_);
    hidden_.push_back(hidden);
    cv_.notify_all();
  }
  void exited(std::optional<int> code) override {
    std::lock_guard l(m_);
    ++exits_;
    code_ = code;
    // A snapshot, so that a test can tell bytes delivered before the end was reported from bytes
    // that came after it.
    out_at_exit_ = out_;
    cv_.notify_all();
  }
  // Searches everything received so far, so text that arrived before the call counts too. A needle
  // that could match earlier output returns too soon, hence the numbered markers where a test
  // waits more than once.
  bool wait_for_text(const std::string& needle, std::chrono::milliseconds t = 10s) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, t, [&] { return out_.find(needle) != std::string::npos; });
  }
  bool wait_exit(std::chrono::milliseconds t = 10s) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, t, [&] { return exits_ > 0; });
  }
  // Counts reports, not states: n = 2 means that a second change was announced, whatever its
  // value.
  bool wait_hidden(std::size_t n, std::chrono::milliseconds t = 5s) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, t, [&] { return hidden_.size() >= n; });
  }
  std::string output() {
    std::lock_guard l(m_);
    return out_;
  }
  std::vector<bool> hidden() {
    std::lock_guard l(m_);
    return hidden_;
  }
  // None both before the end and after death by a signal; only wait_exit tells the two apart.
  std::optional<int> code() {
    std::lock_guard l(m_);
    return code_;
  }
  int exits() {
    std::lock_guard l(m_);
    return exits_;
  }
  std::string output_at_exit() {
    std::lock_guard l(m_);
    return out_at_exit_;
  }
  int refusals() {
    std::lock_guard l(m_);
    return refusals_;
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string out_;
  std::vector<bool> hidden_;
  std::optional<int> code_;
  int exits_ = 0;
  bool closed_ = false;
  std::string out_at_exit_;
  int refuse_every_ = 0, offers_ = 0, refusals_ = 0;
};

// Sends the bytes as they are. A command needs its own "\n", or the shell goes on waiting for the
// rest of the line.
void type(const LocalShell& sh, const std::string& s) {
  sh.input()->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

ShellCommand plain(const std::string& shell, Environment extra = {}) {
  ShellCommand c;
  c.login = false;
  c.args = {shell};
  // This machine's start-up files have no say in what the shell prints.
  if (shell.ends_with("/bash")) c.args.insert(c.args.end(), {"--norc", "--noprofile"});
  // A fixed environment instead of the test process's own, so that the results don't hang on the
  // user's settings. `extra` is applied afterwards and may replace any of these.
  c.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}, {"TERM", "xterm-256color"}, {"PS1", "$ "}};
  for (auto& [k, v] : extra) c.env[k] = v;
  return c;
}

// The parameter is the path of the shell under test, and its presence on the machine is checked
// before each test body runs.
class LocalShellTest : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(std::filesystem::exists(GetParam()), GetParam());
  }
};

TEST_P(LocalShellTest, RunsAsSessionLeaderOnItsOwnTerminal) {
  auto sink = std::make_shared<RecordingSink>();
  auto sh = start_local_shell(plain(GetParam(), {{"MARKER", "m1"}}), {100, 30, 8, 16}, 1000, sink);
  ASSERT_TRUE(sh.has_value());
  // ps pads its columns with blanks; the unquoted $(...) given to `set --` splits them into $1 and
  // $2, so the line reads "S=<sid> T=<tpgid>" with single spaces. The wait below expects "\r\n"
  // because the terminal turns each newline on output into that pair.
  type(**sh, "echo \"A0=$0\"; echo \"M=$MARKER\"; tty; set -- $(ps -o sid=,tpgid= -p $$); echo \"S=$1 T=$2\"; echo DO''NE1\n");
  ASSERT_TRUE(sink->wait_for_text("DONE1\r\n")) << sink->output();
  const std::string out = sink->output();
  EXPECT_NE(out.find("A0=" + GetParam()), std::string::npos) << out;
  EXPECT_NE(out.find("M=m1"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  // sid, tpgid and pid are the shell's own pid: a session leader in the foreground.
  const std::string pid = std::to_string((*sh)->pid());
  EXPECT_NE(out.find("S=" + pid + " T=" + pid), std::string::npos) << out;

  (*sh)->input()->resize(132, 43, 9, 18);
  type(**sh, "stty size; echo DO''NE3\n");
  ASSERT_TRUE(sink->wait_for_text("DONE3\r\n")) << sink->output();
  // stty prints rows first, so 132 columns by 43 rows read "43 132".
  EXPECT_NE(sink->output().find("43 132"), std::string::npos) << sink->output();

  type(**sh, "exit 7\n");
  ASSERT_TRUE(sink->wait_exit()) << sink->output();
  EXPECT_EQ(sink->code(), std::optional<int>(7));
  EXPECT_EQ(sink->exits(), 1);
  // Input after the end goes nowhere and reports nothing.
  type(**sh, "ignored\n");
  (*sh)->input()->resize(10, 10, 1, 1);
}

TEST_P(LocalShellTest, HiddenInputIsReported) {
  auto sink = std::make_shared<RecordingSink>();
  auto sh = start_local_shell(plain(GetParam()), {}, 1000, sink);
  ASSERT_TRUE(sh.has_value());
  // All on one line, so that the shell doesn't return to its prompt, where it might change the
  // terminal's modes, between turning echo off and reading.
  type(**sh, "stty -echo; echo PRO''MPT; read secret; stty echo; echo GOT=${#secret}\n");
  ASSERT_TRUE(sink->wait_for_text("PROMPT\r\n")) << sink->output();
  ASSERT_TRUE(sink->wait_hidden(1)) << "the shell reads with echo off";
  EXPECT_EQ(sink->hidden().front(), true);
  type(**sh, "hunter2\n");
  // "hunter2" has 7 characters; printing the length proves the input arrived without putting the
  // word itself into the output that is searched below.
  ASSERT_TRUE(sink->wait_for_text("GOT=7")) << sink->output();
  ASSERT_TRUE(sink->wait_hidden(2));
  EXPECT_EQ(sink->hidden()[1], false);
  EXPECT_EQ(sink->output().find("hunter2"), std::string::npos) << "not echoed";
}

TEST_P(LocalShellTest, KilledShellHasNoExitCode) {
  auto sink = std::make_shared<RecordingSink>();
  auto sh = start_local_shell(plain(GetParam()), {}, 1000, sink);
  ASSERT_TRUE(sh.has_value());
  type(**sh, "echo REA''DY\n");
  ASSERT_TRUE(sink->wait_for_text("READY\r\n"));
  ::kill((*sh)->pid(), SIGKILL);
  // Needed before looking at the code, which is also none while the shell is still running.
  ASSERT_TRUE(sink->wait_exit());
  EXPECT_EQ(sink->code(), std::nullopt);
}

// Googletest allows only letters, digits and underscores in these name suffixes, so the paths with
// their slashes can't serve as names.
INSTANTIATE_TEST_SUITE_P(Shells, LocalShellTest, ::testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto& info) { return info.param == "/bin/bash" ? "bash" : "dash"; });

TEST(LocalShell, LoginFormStartsWithADashedName) {
  auto sink = std::make_shared<RecordingSink>();
  ShellCommand c = plain("/bin/bash");
  c.login = true;
  // The login form takes no arguments: the shell comes from SHELL, and its argv0 becomes "-bash",
  // which is what $0 shows below.
  c.args.clear();
  c.env["SHELL"] = "/bin/bash";
  c.env["HOME"] = testsupport::TempDir("korvane-home").path().string();  // gone: falls back
  // Declared before `sh`, so the directory is removed only after the shell object is destroyed.
  testsupport::TempDir home("korvane-home");
  c.env["HOME"] = home.path().string();
  auto sh = start_local_shell(c, {}, 0, sink);
  ASSERT_TRUE(sh.has_value());
  type(**sh, "echo \"A0=$0\"; pwd; echo DO''NE\n");
  ASSERT_TRUE(sink->wait_for_text("DONE\r\n")) << sink->output();
  EXPECT_NE(sink->output().find("A0=-bash"), std::string::npos) << sink->output();
  EXPECT_NE(sink->output().find(home.path().string()), std::string::npos) << "starts in HOME";
  type(**sh, "exit\n");
  ASSERT_TRUE(sink->wait_exit());
}

TEST(LocalShell, PlainFormPassesTheFurtherArgumentsOn) {
  testsupport::TempDir dir("korvane-pty");
  const auto script = (dir.path() / "args").string();
  testsupport::write_file(script, "#!/bin/sh\necho \"A0=$0 N=$# [$1] [$2]\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto sink = std::make_shared<RecordingSink>();
  ShellCommand c = plain(script);
  // "one two" holds a blank on purpose: were the arguments joined and split again, the script
  // would count N=3 instead of 2.
  c.args.insert(c.args.end(), {"one two", "-x"});
  auto sh = start_local_shell(c, {}, 0, sink);
  ASSERT_TRUE(sh.has_value());
  ASSERT_TRUE(sink->wait_exit()) << sink->output();
  EXPECT_NE(sink->output().find("A0=" + script + " N=2 [one two] [-x]"), std::string::npos) << sink->output();
}

TEST(LocalShell, ChildStartsWithCleanSignalsAndDescriptors) {
  testsupport::TempDir dir("korvane-pty");
  const auto script = (dir.path() / "probe").string();
  // $$ is the script's own shell, so the listing shows its descriptors and not those of ls. The
  // exec keeps the process, and blocked and ignored signals pass through it, so grep's status
  // shows what the script was started with.
  testsupport::write_file(script, "#!/bin/sh\nls /proc/$$/fd | tr '\\n' ' '; echo; exec grep -E '^Sig(Blk|Ign)' /proc/self/status\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // What the program around us set must not reach the shell: a descriptor
  // without close-on-exec, an ignored SIGHUP, a blocked SIGUSR1.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // 0, 1 and 2 are expected to be open in the child, so a leaked descriptor could not be told
  // apart there.
  ASSERT_GT(leaked, 2);
  struct sigaction ign{}, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ign, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto sink = std::make_shared<RecordingSink>();
  auto sh = start_local_shell(plain(script), {}, 0, sink);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGHUP, &old, nullptr);
  ::close(leaked);
  // Checked only after the mask, the SIGHUP action and the descriptor are put back: a failed
  // ASSERT returns at once and would leave them changed for later tests.
  ASSERT_TRUE(sh.has_value());
  ASSERT_TRUE(sink->wait_exit()) << sink->output();
  const std::string out = sink->output();
  // Signal n is bit n-1 of the mask: a blocked SIGUSR1 (10 on x86 and Arm) would end this one in
  // 0200, an ignored SIGHUP (1) the next in 0001.
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  // The script's shell keeps its own descriptor for the script; nothing of ours is there.
  std::istringstream fds(out.substr(0, out.find("\r\n")));
  // The first output line holds the numbers separated by blanks; reading stops at its end, before
  // the Sig lines.
  std::set<int> open;
  for (int fd; fds >> fd;) open.insert(fd);
  EXPECT_TRUE(open.contains(0) && open.contains(1) && open.contains(2)) << out;
  EXPECT_FALSE(open.contains(leaked)) << out;
}

TEST(LocalShell, SizesAreCheckedBeforeAnythingStarts) {
  struct Case {
    ShellSize size;
    std::uint32_t scrollback;
  } bad[] = {{{0, 24, 8, 16}, 0},  {{1001, 24, 8, 16}, 0}, {{80, 0, 8, 16}, 0},
             {{80, 501, 8, 16}, 0}, {{80, 24, 0, 16}, 0},  {{80, 24, 8, 0}, 0},
             {{80, 24, 8, 16}, 1'000'001}};
  // Every case breaks exactly one limit, just outside its range, so a check that went missing
  // shows up as a single failing case.
  for (const auto& c : bad) {
    auto r = start_local_shell(plain("/bin/sh"), c.size, c.scrollback, std::make_shared<RecordingSink>());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), LocalShellError{LocalShellError::Kind::invalid_input});
    EXPECT_EQ(to_coded_error(r.error()).key, "core.invalid_input");
  }
  // 300 × 300 is 90000 and 200 × 400 is 80000, both above 65535; cut to 16 bits they would be
  // 24464 and 14464. 80 × 8 fits and stays exact.
  EXPECT_EQ(pixel_extent(300, 300), 65535);
  EXPECT_EQ(pixel_extent(200, 400), 65535);
  EXPECT_EQ(pixel_extent(80, 8), 640);
  // The size is valid here, so the error comes from starting the program, and it is returned by
  // the call itself instead of reaching the sink.
  auto missing = start_local_shell(plain("/nonexistent/shell"), {}, 0, std::make_shared<RecordingSink>());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), LocalShellError{LocalShellError::Kind::local_io});
}

// Linux keeps one entry per thread of the process in this directory.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The shells run on the core runtime: three of them, talking and ending,
// leave the process with the threads it had.
TEST(LocalShell, AShellAddsNoThread) {
  // Asked for before counting, so that the runtime's own threads belong to the baseline.
  ASSERT_TRUE(async::core_runtime().has_value());
  const std::size_t before = thread_count();
  std::vector<std::shared_ptr<RecordingSink>> sinks;
  std::vector<std::unique_ptr<LocalShell>> shells;
  for (int i = 0; i < 3; ++i) {
    sinks.push_back(std::make_shared<RecordingSink>());
    auto sh = start_local_shell(plain("/bin/sh"), {}, 0, sinks.back());
    ASSERT_TRUE(sh.has_value());
    shells.push_back(std::move(*sh));
  }
  // All three get their input before any answer is awaited, so the shells are alive together when
  // the threads are counted.
  for (int i = 0; i < 3; ++i) type(*shells[i], "echo HE''LLO" + std::to_string(i) + "\n");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sinks[i]->wait_for_text("HELLO" + std::to_string(i))) << sinks[i]->output();
  EXPECT_EQ(thread_count(), before);
  for (auto& sh : shells) type(*sh, "exit\n");
  for (auto& s : sinks) ASSERT_TRUE(s->wait_exit());
  EXPECT_EQ(thread_count(), before);
}

// What the shell writes just before it ends reaches the sink whole and before
// its end is reported, a terminal that is full now and then included.
TEST(LocalShell, TheLastOutputArrivesWholeBeforeTheEnd) {
  struct Case {
    const char* label;
    int refuse_every;
  } cases[] = {{"a terminal with room", 0}, {"a terminal full every third offer", 3}};
  // Far more than a pseudo-terminal buffers, so the output crosses in many pieces and the refusing
  // sink gets its third offer many times over.
  constexpr int kBytes = 300000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto sink = std::make_shared<RecordingSink>(c.refuse_every);
    ShellCommand cmd = plain("/bin/sh");
    cmd.args.insert(cmd.args.end(),
                    {"-c", "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x; printf TA''IL; exit 5"});
    auto sh = start_local_shell(cmd, {}, 0, sink);
    ASSERT_TRUE(sh.has_value());
    ASSERT_TRUE(sink->wait_exit(30s));
    EXPECT_EQ(sink->code(), std::optional<int>(5));
    // Taken from the snapshot, so bytes delivered after exited() count as lost.
    const std::string out = sink->output_at_exit();
    // Wrong in either direction shows: a dropped piece gives fewer, a piece delivered again after
    // a refusal gives more.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), kBytes);
    EXPECT_TRUE(out.ends_with("xTAIL")) << out.substr(out.size() > 40 ? out.size() - 40 : 0);
    if (c.refuse_every > 0) {
      EXPECT_GT(sink->refusals(), 0);
    }
  }
}

}  // namespace
}  // namespace korvane::pty

namespace korvane::pty {
namespace {

// However the shell goes, its end leaves no thread and no child.
TEST(LocalShell, EndingLeavesNothingBehind) {
  struct Case {
    const char* label;
    std::string setup;  // typed before the shell is let go; prints the pid to wait for
  } cases[] = {
      {"a child of another session keeps the terminal open", "setsid sleep 30 & echo PI''D=$! E''ND\n"},
      {"the shell ignores the hang-up", "trap '' HUP; echo PI''D=$$ E''ND\n"},
      {"the shell is idle", "echo PI''D=$$ E''ND\n"},
  };
  ASSERT_TRUE(async::core_runtime().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = thread_count();
    auto sink = std::make_shared<RecordingSink>();
    auto sh = start_local_shell(plain("/bin/sh"), {}, 0, sink);
    ASSERT_TRUE(sh.has_value());
    const pid_t shell = (*sh)->pid();
    type(**sh, c.setup);
    ASSERT_TRUE(sink->wait_for_text(" END")) << sink->output();
    const std::string out = sink->output();
    // Waiting for " END" with its blank ensures that the number before it is complete. "PID=1234
    // END" gives 1234: 4 skips "PID=", and atoi stops at the blank.
    const pid_t waited = std::atoi(out.c_str() + out.rfind("PID=") + 4);
    ASSERT_GT(waited, 0) << out;
    // Destroying the object starts the hang-up and doesn't wait for it, so the shell's end is
    // polled below. kill with signal 0 sends nothing and still succeeds on a zombie; its failure
    // therefore means that the shell was reaped too.
    sh->reset();
    EXPECT_EQ(thread_count(), before);
    // The shell itself is gone and reaped, within the hang-up's grace.
    EXPECT_TRUE(testsupport::wait_until([&] { return ::kill(shell, 0) != 0; }, 10s, 10ms));
    if (waited != shell) ::kill(waited, SIGKILL);
  }
}

// Alive and not a zombie waiting for its reaper.
bool runs(pid_t pid) {
  // The line reads like "1234 (sleep) S 1 ...". The name may itself contain blanks and
  // parentheses, so the last ')' is sought, and the state letter stands two places after it. For a
  // process that is gone the file can't be opened, the string stays empty and the answer is false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

// A job that ignores the hang-up in a process group of its own, under a shell
// that ignores it too: both end once the grace given to the hang-up is over.
TEST(LocalShell, WhatIgnoresTheHangUpEndsWithTheShellsSession) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  auto sink = std::make_shared<RecordingSink>();
  auto sh = start_local_shell(plain("/bin/bash", {{"PS1", "$ "}}), {}, 0, sink);
  ASSERT_TRUE(sh.has_value());
  const pid_t shell = (*sh)->pid();
  // Interactive bash puts the background job in a group of its own.
  type(**sh, "trap '' HUP; (trap '' HUP; exec sleep 300) & echo PI''D=$! PG''RP=$(ps -o pgid= $!) E''ND\n");
  // The job typed above ignores SIGHUP for good, since an ignored signal stays ignored through
  // exec, and exec also keeps the pid that $! names.
  ASSERT_TRUE(sink->wait_for_text(" END")) << sink->output();
  const std::string out = sink->output();
  const pid_t job = std::atoi(out.c_str() + out.rfind("PID=") + 4);
  ASSERT_GT(job, 0) << out;
  // In a group of its own the job is not reached by the SIGHUP sent to the shell's group, so only
  // the kill of the session can end it. atoi skips the blanks that ps may put before the number.
  ASSERT_NE(std::atoi(out.c_str() + out.rfind("PGRP=") + 5), shell) << "the job shares the shell's group";
  (*sh)->hang_up(200ms);
  // Once the shell is dead, the job's reaping falls to another process, so a zombie already counts
  // as ended here.
  EXPECT_TRUE(testsupport::wait_until([&] { return !runs(job) && !runs(shell); }, 10s, 10ms)) << "the job outlived its shell";
  sh->reset();
  // After a failure the job would sleep on for up to 300 seconds, so it is killed here.
  if (runs(job)) ::kill(job, SIGKILL);
}

}  // namespace
}  // namespace korvane::pty
