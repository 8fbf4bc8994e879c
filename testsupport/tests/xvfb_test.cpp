#include "testsupport/xvfb.h"

#include <functional>
#include <tuple>
#include <utility>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/sshd.h"

using namespace korvane::testsupport;

TEST(Xvfb, DisplayAnswersXdpyinfo) {
  KORVANE_REQUIRE_PEER(Xvfb::available() && find_program("xdpyinfo"), "Xvfb, xdpyinfo");
  int pid;
  std::string sock;
  {
    XvfbOptions o;
    o.screen = "1024x640x24";
    Xvfb x(o);
    RecordProperty("startup_ms", static_cast<int>(x.startup_time().count()));
    pid = x.pid();
    sock = "/tmp/.X11-unix/X" + std::to_string(x.display_number());
    auto r = run({"xdpyinfo"}, std::nullopt, x.env());
    ASSERT_EQ(r.status, 0) << r.output << read_file(x.log_path());
    EXPECT_NE(r.output.find("name of display:    " + x.display()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1024x640 pixels"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("XKEYBOARD"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(sock));
  }
  // (The socket may already belong to the next Xvfb that picked the freed number.)
  EXPECT_NE(kill(pid, 0), 0);
}

// Gone or only a zombie waiting for whoever adopted it.
bool gone(int pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// A test process that leaks the server `start` makes and ends without
// destructors: the server must end with it. `start` gives its pid and folder.
void leaked_server_ends(const char* what, const std::function<std::pair<int, std::string>()>& start) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    int pid = -1;
    std::string dir;
    try {
      std::tie(pid, dir) = start();
    } catch (...) {
    }
    (void)!write(fds[1], &pid, sizeof pid);
    (void)!write(fds[1], dir.data(), dir.size());
    _exit(0);
  }
  close(fds[1]);
  int server = -1;
  ASSERT_EQ(read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  std::string dir(4096, '\0');
  const ssize_t n = read(fds[0], dir.data(), dir.size());
  dir.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  ASSERT_GT(server, 0) << what << ": the server did not start";
  EXPECT_TRUE(wait_until([&] { return gone(server); }, std::chrono::seconds(30))) << what << " " << server << " outlived its test";
  if (!gone(server)) kill(server, SIGKILL);
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);  // the leaked server's folder
}

TEST(Xvfb, AServerEndsWithATestProcessThatNeverStopsIt) {
  KORVANE_REQUIRE_PEER(Xvfb::available(), "Xvfb");
  leaked_server_ends("Xvfb", [] {
    auto* x = new Xvfb();
    return std::pair{x->pid(), x->log_path().parent_path().string()};
  });
}

// The other servers take the same road (Process's dies_with_starter); sshd is
// the one most tests start.
TEST(Sshd, AServerEndsWithATestProcessThatNeverStopsIt) {
  KORVANE_REQUIRE_PEER(Sshd::available(), "sshd");
  leaked_server_ends("sshd", [] {
    auto* d = new Sshd();
    return std::pair{d->pid(), d->dir().string()};
  });
}

TEST(Xvfb, ParallelServersGetTheirOwnDisplays) {
  KORVANE_REQUIRE_PEER(Xvfb::available(), "Xvfb");
  Xvfb a, b;
  EXPECT_NE(a.display_number(), b.display_number());
}

TEST(Xvfb, FailedStartShowsTheLog) {
  KORVANE_REQUIRE_PEER(Xvfb::available(), "Xvfb");
  XvfbOptions o;
  o.extra_args = {"-no-such-option"};
  try {
    Xvfb x(o);
    FAIL() << "Xvfb started with a bad option";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-option"), std::string::npos) << e.what();
  }
}
