#pragma once
// Small helpers for tests: temporary folders, free loopback ports, child
// processes stopped by PID, and the rule for missing peers.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::testsupport {

// A fresh folder under TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "korvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Keep the folder after the test (for looking at logs by hand).
  void keep() { keep_ = true; }

private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0, read it back).
int free_port();
// Two consecutive free ports p, p+1 (swtpm wants its control port next to its server port).
int free_port_pair();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_accepts(int port);
// Polls until the port accepts or the deadline passes.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

// A child process. Stopped by its own PID (SIGTERM, then SIGKILL) and waited for
// at destruction; never by name. A bare program name is looked up like find_program().
class Process {
public:
  struct Options {
    std::vector<std::string> env;   // extra "NAME=value" entries
    std::filesystem::path cwd;      // empty: inherit
    std::filesystem::path stdout_path;  // empty: /dev/null
    std::filesystem::path stderr_path;  // empty: same as stdout
    std::optional<std::string> stdin_text;  // written to the child's stdin, then closed
    bool new_session = true;        // own process group, so the whole group is stopped
    int stdout_fd = -1;             // >= 0: this descriptor becomes the child's stdout (wins over stdout_path)
    // SIGTERM to the child when the thread that started it ends (the test
    // process's end or crash included), for peers nothing else would stop.
    bool dies_with_starter = false;
  };
  Process() = default;
  Process(std::vector<std::string> argv, Options opts);
  Process(std::vector<std::string> argv) : Process(std::move(argv), Options{}) {}
  ~Process();
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Waits for exit; returns the exit status (128+signal when killed), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();

private:
  int pid_ = -1;
  std::optional<int> status_;
};

struct CommandResult {
  int status = -1;       // exit status, 128+signal when killed, -1 when it could not start
  std::string output;    // stdout and stderr together (run_stdout: stdout alone)
  std::string errors;    // run_stdout only: stderr, for failure messages
};
// Runs a command to its end and collects its output.
CommandResult run(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt,
                  const std::vector<std::string>& env = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Like run(), with stdout and stderr apart. Compare remote output through this:
// a login shell's start-up files may print to stderr on some machines.
CommandResult run_stdout(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The CPU time the calling thread has used. Work that must not happen shows
// here whatever the machine's load, where a wall-clock bound would not.
std::chrono::nanoseconds thread_cpu_time();

// Finds an executable: absolute paths are checked as given, other names on PATH
// and in /usr/sbin and /usr/bin.
std::optional<std::filesystem::path> find_program(const std::string& name);
// The first python3 (python3, then python3.N, directory by directory along PATH,
// then /usr/bin) for which `python -c check` exits 0: the interpreter that has
// the module a check imports, wherever this machine keeps it.
std::optional<std::filesystem::path> find_python(const std::string& check);

// True when running under CI (CI=true): a missing peer is then a failure, not a skip.
bool in_ci();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
// Writes a sibling temporary file with `mode` (and owner, when uid/gid are not -1), then
// renames it over `p`: a reader never sees a half-written file.
void write_file_atomic(const std::filesystem::path& p, const std::string& text, unsigned mode = 0644,
                       int uid = -1, int gid = -1);

// Polls `ready` every `interval` until it is true or the deadline passes; true when ready.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(5));

// Polls `ready` every `interval` while `peer` keeps running. True once it holds; when the
// peer exits first or the deadline passes, the peer is stopped and the result is false.
bool wait_started(Process& peer, const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(2));

// The last `max_bytes` of a log file (the whole file when shorter), for failure messages.
std::string log_tail(const std::filesystem::path& log, std::size_t max_bytes = 8192);

// Throws std::runtime_error with `what` followed by the tail of `log`. Launchers use this
// when their peer does not come up, so the test failure shows why.
[[noreturn]] void throw_peer_error(const std::string& what, const std::filesystem::path& log);

// Whether a peer's log says its port was taken ("Address already in use"): free_port() is
// only free "a moment ago", so launchers then try again on another port.
bool port_was_taken(const std::filesystem::path& log);
constexpr int kPortAttempts = 3;

// Lowercase hex of `bytes` random bytes from getrandom(2).
std::string random_hex(std::size_t bytes);

// An exclusive flock(2) on `path` (created 0600 if missing), held until destruction.
// Serialises machine-wide set-up (the test user, the host key cache) between test processes.
class FileLock {
public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

private:
  int fd_ = -1;
};

// Sets environment variables of this process ("NAME=value") and restores the old values
// at destruction. For in-process clients that read e.g. DBUS_SESSION_BUS_ADDRESS or DISPLAY.
class ScopedEnv {
public:
  explicit ScopedEnv(const std::vector<std::string>& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace korvane::testsupport

// Use at the top of a test that needs a peer: skips with a message when the
// peer cannot run here, fails instead under CI=true.
#define KORVANE_REQUIRE_PEER(available, what)                                              \
  do {                                                                                      \
    if (!(available)) {                                                                     \
      if (::korvane::testsupport::in_ci()) {                                                \
        FAIL() << "peer missing under CI: " << (what);                                      \
      } else {                                                                              \
        GTEST_SKIP() << "peer missing: " << (what);                                         \
      }                                                                                     \
    }                                                                                       \
  } while (0)
