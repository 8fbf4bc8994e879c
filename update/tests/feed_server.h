/*
 * Starts a Python server as a child process and waits until it has written its port to standard
 * output, so a constructed object is ready for requests. The child's standard input stays open for
 * as long as the object lives; the destructor closes it, sends SIGTERM and waits, which leaves no
 * zombie.
 */
#pragma once
// The scripted HTTP(S) server of feed_server.py, stopped by its PID when the
// test ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::update::testing {

class Server {
public:
  explicit Server(std::vector<std::string> extra = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<std::string> args{"python3", std::string(KORVANE_SOURCE_DIR) + "/update/tests/feed_server.py"};
      for (auto& e : extra) args.push_back(e);
      // These pointers lead into the strings of `args`, which must not change from here until
      // exec.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char buf[16] = {};
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    // End of file without a number, as when python3 cannot be started, gives port 0.
    port_ = n > 0 ? std::atoi(buf) : 0;
  }
  ~Server() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::string url(std::string_view path, bool https = false) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace korvane::update::testing
