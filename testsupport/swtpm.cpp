/*
 * Runs a software TPM as a child process for the length of a test. The constructor picks two
 * neighbouring ports, starts swtpm and waits until its control port answers, retrying on a port
 * clash. stop() shuts it down in steps, and a pid_ of -1 marks that as done, so the destructor can
 * call it again.
 */
#include "testsupport/swtpm.h"

#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

bool Swtpm::available() { return find_program("swtpm") && find_program("swtpm_ioctl"); }

Swtpm::Swtpm(milliseconds timeout) {
  auto t0 = steady_clock::now();
  fs::create_directories(state_dir());
  // The two ports are only free "a moment ago": try again if another process took one.
  for (int attempt = 1;; ++attempt) {
    port_ = free_port_pair();
    std::string p = std::to_string(port_), c = std::to_string(port_ + 1);
    Process::Options po;
    po.stdout_path = dir_ / "stdout.log";
    po.dies_with_starter = true;  // gone with a test that crashes or is killed
    proc_ = Process({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state_dir().string(), "--server",
                     "type=tcp,port=" + p + ",bindaddr=127.0.0.1", "--ctrl", "type=tcp,port=" + c + ",bindaddr=127.0.0.1",
                     "--flags", "not-need-init,startup-clear", "--pid", "file=" + (dir_ / "swtpm.pid").string(), "--log",
                     "file=" + log_path().string() + ",level=2"},
                    po);
    pid_ = proc_.pid();
    if (wait_started(proc_, [&] { return fs::exists(dir_ / "swtpm.pid") && port_accepts(port_ + 1); }, timeout)) break;
    std::string out = read_file(dir_ / "stdout.log");
    if (attempt < kPortAttempts && out.find("Address already in use") != std::string::npos) continue;
    // The error below is given just this one log, so what swtpm printed is added to it first.
    write_file(log_path(), read_file(log_path()) + "\n[stdout/stderr]\n" + out);
    throw_peer_error("swtpm did not start on ports " + p + "/" + c, log_path());
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

Swtpm::~Swtpm() { stop(); }

void Swtpm::stop() {
  if (pid_ < 0) return;
  // The orderly way comes first, with 5 seconds for the command and 3 for the exit. Its result is
  // not checked, because proc_.stop() follows in either case.
  if (proc_.running()) {
    run({"swtpm_ioctl", "--tcp", "127.0.0.1:" + std::to_string(port_ + 1), "-s"}, std::nullopt, {}, seconds(5));
    proc_.wait(seconds(3));
  }
  proc_.stop();
  pid_ = -1;
}

std::string Swtpm::tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

}  // namespace korvane::testsupport
