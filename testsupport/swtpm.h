#pragma once
// A software TPM 2.0 (swtpm socket --tpm2) on 127.0.0.1: server port P, control port P+1,
// state in a temporary folder, TPM2_Startup already done (startup-clear), so
// tpm2-tools and the tss2 swtpm TCTI can use it at once. There is no resource manager:
// flush transient objects and sessions after use.
// swtpm runs in the foreground as our child; at destruction it is shut down over the
// control port (swtpm_ioctl -s) and then stopped by its PID if still there.
// Throws std::runtime_error with swtpm's log when it does not come up.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::testsupport {

class Swtpm {
public:
  explicit Swtpm(std::chrono::milliseconds start_timeout = std::chrono::seconds(10));
  ~Swtpm();
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  static bool available();  // swtpm and swtpm_ioctl present

  int port() const { return port_; }
  int ctrl_port() const { return port_ + 1; }
  int pid() const { return pid_; }
  // "swtpm:host=127.0.0.1,port=P" for Tss2_TctiLdr_Initialize or TPM2TOOLS_TCTI.
  std::string tcti() const;
  std::vector<std::string> env() const { return {"TPM2TOOLS_TCTI=" + tcti()}; }
  std::filesystem::path state_dir() const { return dir_ / "state"; }
  std::filesystem::path log_path() const { return dir_ / "swtpm.log"; }
  std::chrono::milliseconds startup_time() const { return startup_; }

  // Shuts the TPM down (swtpm_ioctl -s) and waits for the process; done by the destructor too.
  void stop();

private:
  TempDir dir_{"korvane-swtpm"};
  int port_ = 0;
  int pid_ = -1;
  Process proc_;
  std::chrono::milliseconds startup_{0};
};

}  // namespace korvane::testsupport
