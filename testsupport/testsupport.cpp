/*
 * Gives the tests temporary folders, free loopback ports, child processes, polling with a
 * deadline, file and lock helpers, and environment changes that undo themselves. run and
 * run_stdout share run_command, which starts a Process writing to files in a TempDir, waits for it
 * and reads the files back. Process holds the child's pid and, once waitpid has delivered it, the
 * decoded status; stop forgets the pid but keeps the status. For peers that stay up, wait_started
 * joins a ready check with Process::running.
 */
#include "testsupport/testsupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace korvane::testsupport {

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (keep_ || path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

static int bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// Port 0 lets the kernel choose, and bound_port then tells which it was. The socket is bound but
// does not listen; the caller owns the descriptor, and -1 means failure.
static int bind_loopback(int port, bool reuse = false) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The port is free at this moment but not reserved, since the socket is closed again so that a
// peer can bind it.
int free_port() {
  int fd = bind_loopback(0);
  if (fd < 0) throw std::runtime_error("no free port");
  int p = bound_port(fd);
  close(fd);
  return p;
}

int free_port_pair() {
  // Below the kernel's range for outgoing connections: a flood of short
  // connections elsewhere (a tunnel bench) fills that range with TIME_WAIT
  // ports, and there a pair can be missing for minutes. The servers that take
  // the pair listen with SO_REUSEADDR, so it is probed alike.
  int low = 32768;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int lo = 0, hi = 0;
    if (range >> lo >> hi && lo > 12000) low = lo;
  }
  std::mt19937 pick(std::random_device{}());
  // With low at 32768 this picks 10000 to 32766, so the partner p + 1 is at most 32767 and also
  // lies below the kernel's range. The 12000 limit above keeps the interval from becoming empty.
  std::uniform_int_distribution<int> in(10000, low - 2);
  for (int i = 0; i < 400; ++i) {
    // The first tries ask the kernel, as before; later ones pick below its range.
    const bool kernel = i < 20;
    int fd = bind_loopback(kernel ? 0 : in(pick), true);
    if (fd < 0) continue;
    int p = bound_port(fd);
    if (p < 65535) {
      int fd2 = bind_loopback(p + 1, true);
      if (fd2 >= 0) {
        close(fd2);
        close(fd);
        return p;
      }
    }
    close(fd);
  }
  throw std::runtime_error("no free port pair");
}

// Makes a real connection and drops it at once, so a server sees a client for each successful
// probe.
bool port_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (port_accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return port_accepts(port);
}

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
static int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Throws when a pipe or the fork fails. Trouble in the child shows as an exit status instead: 125
// if it cannot be tied to its starter, 126 for a bad working directory, 127 if the program cannot
// be executed.
Process::Process(std::vector<std::string> argv, Options opts) {
  int in_pipe[2] = {-1, -1};
  if (opts.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (auto& kv : opts.env) {
    auto name = kv.substr(0, kv.find('='));
    // The name is compared together with its '=', so PATH=/x replaces PATH but leaves PATH_INFO
    // alone. A later entry in opts.env wins over an earlier one.
    std::erase_if(env_store, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    env_store.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Resolve a bare name the way find_program does (PATH, then /usr/sbin and /usr/bin), so a
  // peer that find_program reported is also the one that runs.
  if (!argv.empty() && argv[0].find('/') == std::string::npos) {
    if (auto found = find_program(argv[0])) argv[0] = found->string();
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::string out = opts.stdout_path.empty() ? "/dev/null" : opts.stdout_path.string();
  std::string err = opts.stderr_path.empty() ? out : opts.stderr_path.string();
  std::string cwd = opts.cwd.string();

  const pid_t starter = getpid();
  // The signal goes when the starting thread ends, which may be right after
  // this returns: the child holds this pipe open until its exec, and the
  // starter waits for that, so the signal is armed before the thread can go.
  int armed[2] = {-1, -1};
  if (opts.dies_with_starter && pipe2(armed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (opts.dies_with_starter) {
      // If the starter died before prctl, the signal would never come; the changed parent pid
      // gives that case away.
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != starter) _exit(125);
    }
    if (opts.new_session) setsid();
    if (in_pipe[0] >= 0) {
      // dup2 clears close-on-exec on the copy, while the original pipe ends close at exec. A child
      // that kept the write end would never see the end of its own input.
      dup2(in_pipe[0], 0);
    } else {
      int n = open("/dev/null", O_RDONLY);
      dup2(n, 0);
    }
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // One descriptor serves both streams when the paths are equal. stderr keeps to its file even
    // when stdout goes to opts.stdout_fd.
    int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (e >= 0) dup2(e, 2);
    if (opts.stdout_fd >= 0) {
      dup2(opts.stdout_fd, 1);
    } else if (o >= 0) {
      dup2(o, 1);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec, so a caller that ignores SIGPIPE would
    // otherwise pass that on to the program.
    signal(SIGPIPE, SIG_DFL);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  if (armed[0] >= 0) {
    close(armed[1]);
    char c;
    // Sees end of file once the child has executed its program or exited. The starter's own write
    // end had to be closed first, or this would wait for ever.
    while (::read(armed[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(armed[0]);
  }
  if (in_pipe[0] >= 0) {
    close(in_pipe[0]);
    const std::string& t = *opts.stdin_text;
    size_t off = 0;
    while (off < t.size()) {
      ssize_t w = ::write(in_pipe[1], t.data() + off, t.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(in_pipe[1]);
  }
}

Process::~Process() { stop(); }

Process::Process(Process&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }

// The child held so far is stopped before its pid is overwritten, or nobody would reap it. The
// source gives up its pid, so one owner stops the child.
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

// waitpid delivers the status a single time, so it is kept in status_ and later calls do not ask
// again.
bool Process::running() {
  if (pid_ < 0 || status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decode_status(st);
    return false;
  }
  return r == 0;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (!running()) return status_;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::stop() {
  if (pid_ < 0) return;
  if (running()) {
    // The negative pid reaches the process group, which bears this number once the child has
    // called setsid; the second kill covers a child without a group of its own.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(3))) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
  // Whatever the group left behind goes too.
  kill(-pid_, SIGKILL);
  pid_ = -1;
}

namespace {

// Output goes to files, so a talkative child cannot block on a full pipe while the parent waits.
// Status -1 stands for a timeout or a failed start; what was written up to then is still returned.
CommandResult run_command(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                          const std::vector<std::string>& env, std::chrono::milliseconds timeout, bool split) {
  CommandResult r;
  TempDir d("korvane-run");
  Process::Options o;
  o.stdout_path = d / "out";
  if (split) o.stderr_path = d / "err";
  o.stdin_text = input;
  o.env = env;
  o.new_session = true;
  try {
    // p ends with this block, which kills background processes left in its group before the files
    // are read.
    Process p(argv, o);
    auto st = p.wait(timeout);
    if (!st) {
      p.stop();
      r.status = -1;
    } else {
      r.status = *st;
    }
  } catch (const std::exception&) {
    r.status = -1;
  }
  r.output = read_file(d / "out");
  if (split) r.errors = read_file(d / "err");
  return r;
}

}  // namespace

CommandResult run(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                  const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  return run_command(argv, input, env, timeout, false);
}

CommandResult run_stdout(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                         const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  return run_command(argv, input, env, timeout, true);
}

std::optional<fs::path> find_program(const std::string& name) {
  // access also accepts a folder that may be searched, hence the regular-file check.
  auto ok = [](const fs::path& p) { return access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); };
  if (!name.empty() && name[0] == '/') return ok(name) ? std::optional<fs::path>(name) : std::nullopt;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    if (ok(p)) return p;
  }
  return std::nullopt;
}

// Returns the first interpreter that runs the code in check with status 0. In each folder plain
// python3 is tried before the versioned names.
std::optional<fs::path> find_python(const std::string& check) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/bin";
  std::vector<fs::path> seen;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::vector<fs::path> names{fs::path(dir) / "python3"};
    std::error_code ec;
    std::vector<fs::path> versioned;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      // "python3." is 8 characters long and only digits may follow: python3.11 passes,
      // python3.11-config does not.
      if (n.starts_with("python3.") && n.find_first_not_of("0123456789", 8) == std::string::npos && n.size() > 8)
        versioned.push_back(e.path());
    }
    std::sort(versioned.rbegin(), versioned.rend());
    names.insert(names.end(), versioned.begin(), versioned.end());
    for (const auto& p : names) {
      if (access(p.c_str(), X_OK) != 0) continue;
      // python3 is often a link to a versioned name; comparing resolved paths avoids running the
      // check twice on one interpreter.
      const fs::path real = fs::weakly_canonical(p, ec);
      if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
      seen.push_back(real);
      if (run({p.string(), "-c", check}).status == 0) return p;
    }
  }
  return std::nullopt;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A file that cannot be opened reads as empty, which lets callers poll for output that does not
// exist yet.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

void write_file_atomic(const fs::path& p, const std::string& text, unsigned mode, int uid, int gid) {
  // The temporary file lies beside p because rename is atomic within one filesystem; the pid and
  // the random part keep parallel writers apart.
  fs::path tmp = p.string() + ".tmp-" + std::to_string(getpid()) + "-" + random_hex(4);
  write_file(tmp, text);
  chmod(tmp.c_str(), static_cast<mode_t>(mode));
  // Done before the rename, so the new text does not appear under p with the wrong owner. An id of
  // -1 tells chown to leave that one unchanged.
  if (uid >= 0 || gid >= 0) {
    if (chown(tmp.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw std::runtime_error("chown failed on " + tmp.string());
    }
  }
  fs::rename(tmp, p);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Asked before the clock is read, so the condition is tested at least once even with a zero
    // timeout.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(interval);
  }
}

bool wait_started(Process& peer, const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds interval) {
  bool exited = false;
  bool up = wait_until(
      [&] {
        // Returning true ends the wait at once when the peer has died; exited then tells this
        // apart from real readiness.
        if (!peer.running()) return exited = true;
        return ready();
      },
      timeout, interval);
  if (up && !exited) return true;
  peer.stop();
  return false;
}

std::string log_tail(const fs::path& log, std::size_t max_bytes) {
  std::string text = read_file(log);
  if (text.size() > max_bytes) text = "[...]" + text.substr(text.size() - max_bytes);
  return text;
}

void throw_peer_error(const std::string& what, const fs::path& log) {
  std::string msg = what;
  if (!log.empty()) msg += "\n--- " + log.string() + " ---\n" + log_tail(log);
  throw std::runtime_error(msg);
}

bool port_was_taken(const fs::path& log) {
  return read_file(log).find("Address already in use") != std::string::npos;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t off = 0;
  while (off < bytes) {
    ssize_t n = getrandom(buf.data() + off, bytes - off, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    off += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    // The high half comes first: 0xa7 becomes "a7", so the text is twice as long as bytes.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Blocks until the lock is free. O_CLOEXEC keeps programs started meanwhile from holding it on.
// The file is left in place, since after a removal a second holder could lock a new file of the
// same name.
FileLock::FileLock(const fs::path& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open lock file " + path.string() + ": " + std::strerror(errno));
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd_);
      throw std::runtime_error("flock failed on " + path.string());
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing drops the lock
}

ScopedEnv::ScopedEnv(const std::vector<std::string>& vars) {
  for (const auto& kv : vars) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), kv.c_str() + eq + 1, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  // Reverse order matters when a name came twice: with A unset at first, A=1 and A=2 save "unset"
  // and 1, and undoing them backwards ends with A unset again.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

}  // namespace korvane::testsupport
