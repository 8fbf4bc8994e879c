#pragma once
// Xvfb on a display number it picks itself (-displayfd: it writes the number to a pipe
// once it accepts clients), -nolisten tcp, so only the local socket exists. Stopped by
// its PID at destruction (it removes its socket and lock file on SIGTERM), and sent
// SIGTERM by the kernel when the thread that started it ends, so a test process that
// exits or crashes without the destructor leaves no server behind.
// Throws std::runtime_error with Xvfb's log when no display number arrives.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::testsupport {

struct XvfbOptions {
  std::string screen = "1280x800x24";   // -screen 0 WxHxD
  std::vector<std::string> extra_args;  // e.g. "-dpi", "96"
  std::chrono::milliseconds start_timeout{15000};
};

class Xvfb {
public:
  explicit Xvfb(XvfbOptions options = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  static bool available();

  int display_number() const { return display_; }
  std::string display() const { return ":" + std::to_string(display_); }  // the DISPLAY value
  std::vector<std::string> env() const { return {"DISPLAY=" + display()}; }
  int pid() const { return pid_; }
  std::filesystem::path log_path() const { return dir_ / "xvfb.log"; }
  std::chrono::milliseconds startup_time() const { return startup_; }
  void stop() { proc_.stop(); }  // by PID; the destructor does it too

private:
  TempDir dir_{"korvane-xvfb"};
  int display_ = -1;
  int pid_ = -1;
  int read_fd_ = -1;
  Process proc_;
  std::chrono::milliseconds startup_{0};
};

}  // namespace korvane::testsupport
