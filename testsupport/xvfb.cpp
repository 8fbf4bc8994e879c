/*
 * Starts Xvfb with a pipe as its standard output and waits for the display number, whose arrival
 * also means the server is ready. The constructor either ends with a valid display_ or stops the
 * process and throws.
 */
#include "testsupport/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

using namespace std::chrono;

namespace korvane::testsupport {

bool Xvfb::available() { return find_program("Xvfb").has_value(); }

Xvfb::Xvfb(XvfbOptions o) {
  auto t0 = steady_clock::now();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_fd_ = fds[0];
  std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-screen", "0", o.screen, "-nolisten", "tcp"};
  argv.insert(argv.end(), o.extra_args.begin(), o.extra_args.end());
  Process::Options po;
  po.stdout_fd = fds[1];
  po.stderr_path = log_path();
  po.dies_with_starter = true;  // a server left behind holds about 70 MB
  try {
    proc_ = Process(argv, po);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // With the parent's copy of the write end still open, read() would never report end of file
  // after Xvfb exits.
  close(fds[1]);
  pid_ = proc_.pid();

  // The number ends with a newline; end of file means Xvfb went away.
  std::string got;
  auto deadline = steady_clock::now() + o.start_timeout;
  bool done = false;
  while (!done && steady_clock::now() < deadline) {
    pollfd p{read_fd_, POLLIN, 0};
    // Recomputed on each pass, so interrupted and partial reads share one deadline.
    int left = static_cast<int>(duration_cast<milliseconds>(deadline - steady_clock::now()).count());
    int n = poll(&p, 1, left > 0 ? left : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[64];
    ssize_t r = read(read_fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
    done = got.find('\n') != std::string::npos;
  }
  if (done) {
    try {
      // stoi stops at the newline, so "99\n" gives 99; text without a number throws.
      display_ = std::stoi(got);
    } catch (...) {
      done = false;
    }
  }
  if (!done || display_ < 0) {
    // The destructor does not run when a constructor throws, so the pipe is closed here.
    proc_.stop();
    close(read_fd_);
    read_fd_ = -1;
    throw_peer_error("Xvfb gave no display number (read \"" + got + "\")", log_path());
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

Xvfb::~Xvfb() {
  proc_.stop();
  if (read_fd_ >= 0) close(read_fd_);
}

}  // namespace korvane::testsupport
