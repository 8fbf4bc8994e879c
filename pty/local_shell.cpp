#include "pty/local_shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "common/secret.h"
#include "pty/test_hooks.h"

namespace korvane::pty {

namespace detail {
std::atomic<int> fail_thread_start{-1};
}

struct WriteMsg {
  SecretBytes bytes;  // zeroed, capacity and all, wherever it is dropped
};
struct ResizeMsg {
  std::uint16_t columns, rows, cell_width, cell_height;
};
struct OutputSeenMsg {};
struct CloseMsg {};
using PtyMessage = std::variant<WriteMsg, ResizeMsg, OutputSeenMsg, CloseMsg>;

// Unbounded, many senders, one receiver. Disconnected once every sender is gone.
class PtyChannel {
public:
  void add_sender() {
    std::lock_guard l(m_);
    ++senders_;
  }
  void remove_sender() {
    std::lock_guard l(m_);
    if (--senders_ == 0) cv_.notify_all();
  }
  // False when the receiver is gone (the message is dropped, secrets zeroed).
  bool send(PtyMessage msg) {
    std::lock_guard l(m_);
    if (!receiver_) return false;
    q_.push_back(std::move(msg));
    cv_.notify_one();
    return true;
  }
  void close_receiver() {
    std::lock_guard l(m_);
    receiver_ = false;
    q_.clear();
  }
  // The shell goes away: the receiver ends at its next look, queued or not.
  void stop() {
    std::lock_guard l(m_);
    stopped_ = true;
    cv_.notify_all();
  }
  enum class Got { message, timeout, disconnected };
  Got receive(PtyMessage& out, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock l(m_);
    auto ready = [&] { return !q_.empty() || senders_ == 0 || stopped_; };
    if (deadline) {
      if (!cv_.wait_until(l, *deadline, ready)) return Got::timeout;
    } else {
      cv_.wait(l, ready);
    }
    if (q_.empty() || stopped_) return Got::disconnected;
    out = std::move(q_.front());
    q_.pop_front();
    return Got::message;
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<PtyMessage> q_;
  int senders_ = 0;
  bool receiver_ = true;
  bool stopped_ = false;
};

// What the three threads share; the descriptors close with the last of them.
struct ShellState {
  int master = -1;  // the writer's end (non-blocking, as is the reader's)
  int reader = -1;  // a second handle on the master side
  int pidfd = -1;   // readable once the shell has ended
  // Set once the shell goes away: the reader and the writer stop waiting.
  int stop_fd = -1;
  // Set when a hang-up was sent: the watcher arms its grace period.
  int hangup_fd = -1;
  pid_t pid = -1;
  std::atomic<bool> exited{false};
  // Set under this lock before the shell is reaped: a late kill never meets a reused pid.
  std::mutex exit_m;
  // When what survives the hang-up is killed (under exit_m).
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  std::mutex reader_m;
  std::condition_variable reader_cv;
  bool reader_done = false;
  std::shared_ptr<PtyChannel> channel = std::make_shared<PtyChannel>();
  std::shared_ptr<ShellSink> sink;
  ~ShellState() {
    for (int fd : {reader, master, pidfd, stop_fd, hangup_fd})
      if (fd >= 0) ::close(fd);
  }
  void signal(int fd) const {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

namespace {

void name_thread() { ::pthread_setname_np(::pthread_self(), "korvane-term"); }

winsize window_size(std::uint16_t columns, std::uint16_t rows, std::uint16_t cw, std::uint16_t ch) {
  winsize ws{};
  ws.ws_col = columns;
  ws.ws_row = rows;
  ws.ws_xpixel = pixel_extent(columns, cw);
  ws.ws_ypixel = pixel_extent(rows, ch);
  return ws;
}

bool hidden_input_now(int master) {
  termios t{};
  if (::tcgetattr(master, &t) != 0) return false;
  return (t.c_lflag & ECHO) == 0 && (t.c_lflag & ICANON) != 0;
}

// Until `fd` is ready for `events` (true) or the shell goes away (false).
bool wait_ready(const ShellState& st, int fd, short events) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {st.stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    return true;  // ready, or hung up: the next read or write tells which
  }
}

void reader_body(std::shared_ptr<ShellState> st) {
  name_thread();
  SecretBytes buf(65536);
  while (wait_ready(*st, st->reader, POLLIN)) {
    const ssize_t n = ::read(st->reader, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A pty's end of output arrives as EIO once the shell side is closed.
    if (n <= 0) break;
    if (!st->sink->feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)))) break;
    st->channel->send(OutputSeenMsg{});
  }
  st->channel->remove_sender();
  std::lock_guard l(st->reader_m);
  st->reader_done = true;
  st->reader_cv.notify_all();
}

void writer_body(std::shared_ptr<ShellState> st) {
  name_thread();
  bool hidden = false;
  auto recheck = [&] {
    const bool now = hidden_input_now(st->master);
    if (now != hidden) {
      hidden = now;
      st->sink->hidden_input(now);
    }
  };
  std::optional<std::chrono::steady_clock::time_point> deadline;
  PtyMessage msg;
  while (true) {
    const auto got = st->channel->receive(msg, deadline);
    if (got == PtyChannel::Got::disconnected) break;
    if (got == PtyChannel::Got::timeout) {
      recheck();
      deadline.reset();
      continue;
    }
    if (auto* w = std::get_if<WriteMsg>(&msg)) {
      const std::uint8_t* p = w->bytes.data();
      std::size_t left = w->bytes.size();
      bool failed = false;
      while (left > 0) {
        const ssize_t n = ::write(st->master, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A shell that reads nothing fills the pty: wait for room, or for its end.
        if (n < 0 && errno == EAGAIN && wait_ready(*st, st->master, POLLOUT)) continue;
        if (n <= 0) {
          failed = true;
          break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      w->bytes.clear();
      if (failed) break;
      recheck();
    } else if (auto* r = std::get_if<ResizeMsg>(&msg)) {
      const winsize ws = window_size(r->columns, r->rows, r->cell_width, r->cell_height);
      (void)::ioctl(st->master, TIOCSWINSZ, &ws);  // a failed resize changes nothing
    } else if (std::holds_alternative<OutputSeenMsg>(msg)) {
      recheck();
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    } else {
      break;  // Close
    }
    msg = OutputSeenMsg{};
  }
  st->channel->close_receiver();
}

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// The shell's group and every job it started in a group of its own: all of
// the shell's session (a job that ignores the hang-up would outlive the tab).
void kill_session(pid_t sid) {
  ::kill(-sid, SIGKILL);
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (auto* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == sid) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const auto n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // After the name in parentheses: state, parent, group, session.
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (close && std::sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) == 4 && session == sid)
      ::kill(pid_t(pid), SIGKILL);
  }
  ::closedir(proc);
}

void watcher_body(std::shared_ptr<ShellState> st) {
  name_thread();
  // Its end is seen first and the child reaped only after, so that its pid
  // stays ours while a hang-up may still kill it. A shell may note a hang-up
  // and go on waiting for input (bash does when it comes during its start):
  // what is left after the grace period is killed.
  bool killed = false;
  for (;;) {
    int wait_ms = -1;
    {
      std::lock_guard l(st->exit_m);
      if (st->kill_at && !killed) {
        const auto left = *st->kill_at - std::chrono::steady_clock::now();
        wait_ms = int(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      }
    }
    pollfd fds[2] = {{st->pidfd, POLLIN, 0}, {st->hangup_fd, POLLIN, 0}};
    const int r = ::poll(fds, 2, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      (void)::read(st->hangup_fd, &n, sizeof n);
      continue;
    }
    if (r == 0) {
      kill_session(st->pid);
      killed = true;
    }
  }
  {
    std::lock_guard l(st->exit_m);
    st->exited = true;
  }
  auto code = wait_for(st->pid);
  // The shell's last output comes before its end, unless a child of it still
  // holds the terminal open.
  {
    std::unique_lock l(st->reader_m);
    st->reader_cv.wait_for(l, std::chrono::milliseconds(250), [&] { return st->reader_done; });
  }
  st->sink->exited(code);
  st->channel->send(CloseMsg{});
}

std::string home_of(const Environment& env) {
  if (auto it = env.find("HOME"); it != env.end() && !it->second.empty()) return it->second;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool is_directory(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::thread start_thread(int index, void (*body)(std::shared_ptr<ShellState>), std::shared_ptr<ShellState> st) {
  if (detail::fail_thread_start.load() == index) throw std::system_error(EAGAIN, std::generic_category());
  return std::thread(body, std::move(st));
}

std::unexpected<LocalShellError> shell_fail(LocalShellError::Kind kind) { return std::unexpected(LocalShellError{kind}); }

}  // namespace

std::uint16_t pixel_extent(std::uint16_t cells, std::uint16_t cell_pixels) noexcept {
  const std::uint32_t v = std::uint32_t(cells) * cell_pixels;
  return v > 65535 ? 65535 : static_cast<std::uint16_t>(v);
}

CodedError to_coded_error(LocalShellError e) {
  using K = LocalShellError::Kind;
  switch (e.kind) {
    case K::unsupported: return CodedError::core(ErrorCode::unsupported);
    case K::invalid_input: return CodedError::core(ErrorCode::invalid_input);
    case K::local_io: break;
  }
  return CodedError::core(ErrorCode::local_io);
}

void PtyInput::write(std::span<const std::uint8_t> bytes) const {
  // A refused message is dropped here; its buffer zeroes itself.
  channel_->send(WriteMsg{SecretBytes(bytes)});
}

void PtyInput::resize(std::uint16_t columns, std::uint16_t rows, std::uint16_t cell_width,
                      std::uint16_t cell_height) const {
  channel_->send(ResizeMsg{columns, rows, cell_width, cell_height});
}

void PtyInput::close() const { channel_->send(CloseMsg{}); }

LocalShell::~LocalShell() {
  if (!state_) return;
  if (!state_->exited) hang_up();
  // The reader and the writer stop now; the watcher once the shell is reaped.
  state_->signal(state_->stop_fd);
  state_->channel->stop();
  for (auto* t : {&reader_, &writer_, &watcher_})
    if (t->joinable()) t->join();
}

bool LocalShell::runs_a_program() const {
  if (pid_ <= 0 || !state_ || state_->exited) return false;
  const pid_t foreground = ::tcgetpgrp(state_->master);
  return foreground > 0 && foreground != pid_;
}

void LocalShell::hang_up(std::chrono::milliseconds grace) const {
  if (pid_ <= 0 || !state_) return;
  {
    std::lock_guard l(state_->exit_m);
    if (state_->exited) return;
    ::kill(-pid_, SIGHUP);
    // A second, shorter hang-up (the program's quit after a tab's close) brings the kill forward.
    const auto at = std::chrono::steady_clock::now() + grace;
    if (!state_->kill_at || at < *state_->kill_at) state_->kill_at = at;
  }
  state_->signal(state_->hangup_fd);
}

Expected<std::unique_ptr<LocalShell>, LocalShellError> start_local_shell(const ShellCommand& command, ShellSize size,
                                                                         std::uint32_t scrollback_lines,
                                                                         std::shared_ptr<ShellSink> sink) {
  if (size.columns < 1 || size.columns > 1000 || size.rows < 1 || size.rows > 500 || size.cell_width == 0 ||
      size.cell_height == 0 || scrollback_lines > 1'000'000)
    return shell_fail(LocalShellError::Kind::invalid_input);
  if (!sink) return shell_fail(LocalShellError::Kind::unsupported);

  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls.
  Environment env = command.env;
  std::string program;
  std::string argv0;
  if (command.login) {
    const std::string account = [] {
      passwd* pw = ::getpwuid(::getuid());
      return std::string(pw && pw->pw_shell ? pw->pw_shell : "");
    }();
    program = resolve_login_shell(env, account);
    argv0 = "-" + program.substr(program.rfind('/') + 1);
  } else {
    if (command.args.empty()) return shell_fail(LocalShellError::Kind::unsupported);
    program = command.args.front();
    argv0 = program;
    if (!is_executable_file(program)) return shell_fail(LocalShellError::Kind::local_io);
  }
  if (!env.contains("SHELL")) env["SHELL"] = program;
  std::string dir = command.working_dir && is_directory(*command.working_dir) ? *command.working_dir : home_of(env);

  std::vector<std::string> env_lines;
  env_lines.reserve(env.size());
  for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& l : env_lines) envp.push_back(l.data());
  envp.push_back(nullptr);
  std::vector<std::string> rest;
  if (!command.login && command.args.size() > 1) rest.assign(command.args.begin() + 1, command.args.end());
  std::vector<char*> argv{argv0.data()};
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto st = std::make_shared<ShellState>();
  st->sink = std::move(sink);
  st->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (st->master < 0 || ::grantpt(st->master) != 0 || ::unlockpt(st->master) != 0)
    return shell_fail(LocalShellError::Kind::local_io);
  char name[128];
  if (::ptsname_r(st->master, name, sizeof name) != 0) return shell_fail(LocalShellError::Kind::local_io);
  const winsize ws = window_size(size.columns, size.rows, size.cell_width, size.cell_height);
  if (::ioctl(st->master, TIOCSWINSZ, &ws) != 0) return shell_fail(LocalShellError::Kind::local_io);
  st->reader = ::fcntl(st->master, F_DUPFD_CLOEXEC, 3);
  if (st->reader < 0) return shell_fail(LocalShellError::Kind::local_io);
  st->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  st->hangup_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st->stop_fd < 0 || st->hangup_fd < 0) return shell_fail(LocalShellError::Kind::local_io);
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return shell_fail(LocalShellError::Kind::local_io);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(slave);
    return shell_fail(LocalShellError::Kind::local_io);
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(slave);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return shell_fail(LocalShellError::Kind::local_io);
  }
  if (pid == 0) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // Close everything above 2 but the error pipe, which closes itself at exec.
    const int keep = err_pipe[1];
    if (::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) != 0 ||
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0) {
      for (int fd = 3; fd < 65536; ++fd)
        if (fd != keep) ::close(fd);
    }
    if (::chdir(dir.c_str()) != 0) (void)::chdir("/");
    ::execve(program.c_str(), argv.data(), envp.data());
    const int e = errno;
    (void)::write(keep, &e, sizeof e);
    ::_exit(127);
  }
  ::close(slave);  // the master reads end of output once the shell side closes
  ::close(err_pipe[1]);
  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(err_pipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  ::close(err_pipe[0]);
  st->pid = pid;
  if (got > 0) {
    wait_for(pid);
    return shell_fail(LocalShellError::Kind::local_io);
  }
  // The watcher's view of the child; the threads wait on descriptors only.
  st->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  const int flags = ::fcntl(st->master, F_GETFL);
  if (st->pidfd < 0 || flags < 0 || ::fcntl(st->master, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return shell_fail(LocalShellError::Kind::local_io);
  }

  auto shell = std::unique_ptr<LocalShell>(new LocalShell());
  shell->pid_ = pid;
  shell->state_ = st;
  st->channel->add_sender();  // the reader's
  st->channel->add_sender();  // the input's
  shell->input_ = std::shared_ptr<PtyInput>(new PtyInput(st->channel), [ch = st->channel](PtyInput* p) {
    delete p;
    ch->remove_sender();
  });

  try {
    shell->reader_ = start_thread(0, reader_body, st);
    shell->writer_ = start_thread(1, writer_body, st);
    shell->watcher_ = start_thread(2, watcher_body, st);
  } catch (const std::system_error&) {
    // No orphan: the shell is killed and reaped here, and the threads already
    // running are stopped and joined.
    const bool reader_started = shell->reader_.joinable();
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (!shell->watcher_.joinable()) {
      wait_for(pid);
      st->exited = true;
    }
    if (!reader_started) st->channel->remove_sender();
    shell->input_.reset();
    shell.reset();  // stops and joins what runs
    return shell_fail(LocalShellError::Kind::local_io);
  }
  return shell;
}

}  // namespace korvane::pty
