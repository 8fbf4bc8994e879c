#include "pty/local_shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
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
#include <deque>
#include <mutex>
#include <variant>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "common/async/runtime.h"
#include "common/secret.h"

namespace korvane::pty {

struct WriteMsg {
  SecretBytes bytes;  // zeroed, capacity and all, wherever it is dropped
};
struct ResizeMsg {
  std::uint16_t columns, rows, cell_width, cell_height;
};
struct CloseMsg {};
using PtyMessage = std::variant<WriteMsg, ResizeMsg, CloseMsg>;

// Everything below runs on the state's strand, but hang_up (any thread,
// under exit_m) and runs_a_program (reads master_fd only).
struct ShellState {
  explicit ShellState(const asio::any_io_executor& ex)
      : strand(asio::make_strand(ex)), master(strand), pidfd(strand), kill_timer(strand), recheck_timer(strand),
        exit_timer(strand) {}
  ~ShellState();
  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor master;
  asio::posix::stream_descriptor pidfd;  // readable once the shell has ended
  asio::steady_timer kill_timer, recheck_timer, exit_timer;
  int master_fd = -1;
  pid_t pid = -1;
  std::atomic<bool> exited{false};
  // Set under this lock before the shell is reaped: a late kill never meets a reused pid.
  std::mutex exit_m;
  // When what survives the hang-up is killed (under exit_m).
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  bool killed = false;
  std::shared_ptr<ShellSink> sink;

  SecretBytes buf{65536};
  std::size_t pending = 0;  // read, not yet taken by the sink
  bool waiting_space = false;
  bool reader_done = false;
  bool stopped = false;  // the shell's handle is gone: no more reading or writing
  std::optional<std::optional<int>> exit_code;
  bool reported = false;

  std::deque<PtyMessage> queue;
  SecretBytes writing;
  bool write_busy = false;
  bool input_closed = false;
  bool hidden = false;
};

class PtyChannel {
public:
  explicit PtyChannel(std::weak_ptr<ShellState> st) : state(std::move(st)) {}
  std::weak_ptr<ShellState> state;
};

namespace {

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

using State = std::shared_ptr<ShellState>;

void recheck(const State& st) {
  if (st->input_closed) return;
  const bool now = hidden_input_now(st->master_fd);
  if (now != st->hidden) {
    st->hidden = now;
    st->sink->hidden_input(now);
  }
}

void close_input(const State& st) {
  st->input_closed = true;
  st->queue.clear();
  st->recheck_timer.cancel();
}

void report_exit(const State& st) {
  if (st->reported || !st->exit_code) return;
  st->reported = true;
  st->exit_timer.cancel();
  st->sink->exited(*st->exit_code);
  close_input(st);
}

void reading_done(const State& st) {
  st->reader_done = true;
  st->waiting_space = false;
  report_exit(st);
}

void read_more(State st);

// The bytes read wait in the buffer until the terminal takes them: nothing is
// read from the master meanwhile, so a full terminal holds the shell back.
void offer(const State& st) {
  if (st->stopped) return reading_done(st);
  const auto bytes = std::span<const std::uint8_t>(st->buf.data(), st->pending);
  auto r = st->sink->try_feed(bytes);
  if (!r.accepted && !r.closed) {
    // Asking first and trying again after, so a drain in between is not missed.
    st->sink->on_space([w = std::weak_ptr<ShellState>(st)] {
      if (auto s = w.lock())
        asio::post(s->strand, [s] {
          if (s->waiting_space) {
            s->waiting_space = false;
            offer(s);
          }
        });
    });
    r = st->sink->try_feed(bytes);
  }
  if (r.closed) return reading_done(st);
  if (!r.accepted) {
    st->waiting_space = true;
    return;
  }
  st->pending = 0;
  // Output may have turned echo off (a password prompt): look now and once
  // more after the burst.
  recheck(st);
  st->recheck_timer.expires_after(std::chrono::milliseconds(100));
  st->recheck_timer.async_wait([st](const asio::error_code& ec) {
    if (!ec) recheck(st);
  });
  read_more(st);
}

void read_more(State st) {
  auto& s = *st;
  s.master.async_read_some(asio::buffer(s.buf.data(), s.buf.size()),
                           [st = std::move(st)](const asio::error_code& ec, std::size_t n) {
                             // A pty's end of output arrives as EIO once the shell side is closed.
                             if (ec || n == 0 || st->stopped) return reading_done(st);
                             st->pending = n;
                             offer(st);
                           });
}

void write_next(const State& st) {
  while (!st->write_busy && !st->input_closed && !st->queue.empty()) {
    PtyMessage msg = std::move(st->queue.front());
    st->queue.pop_front();
    if (auto* w = std::get_if<WriteMsg>(&msg)) {
      st->writing = std::move(w->bytes);
      st->write_busy = true;
      // A shell that reads nothing fills the pty: the write waits for room, or for its end.
      asio::async_write(st->master, asio::buffer(st->writing.data(), st->writing.size()),
                        [st](const asio::error_code& ec, std::size_t) {
                          st->writing.clear();
                          st->write_busy = false;
                          if (ec || st->stopped) return close_input(st);
                          recheck(st);
                          write_next(st);
                        });
    } else if (auto* r = std::get_if<ResizeMsg>(&msg)) {
      const winsize ws = window_size(r->columns, r->rows, r->cell_width, r->cell_height);
      (void)::ioctl(st->master_fd, TIOCSWINSZ, &ws);  // a failed resize changes nothing
    } else {
      close_input(st);
    }
  }
}

void send(const std::shared_ptr<PtyChannel>& ch, PtyMessage msg) {
  auto st = ch->state.lock();
  if (!st) return;  // the message is dropped, secrets zeroed
  asio::post(st->strand, [st, msg = std::move(msg)]() mutable {
    if (st->input_closed) return;
    st->queue.push_back(std::move(msg));
    write_next(st);
  });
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

// Its end is seen first and the child reaped only after, so that its pid
// stays ours while a hang-up may still kill it.
void watch_exit(State st) {
  auto& s = *st;
  s.pidfd.async_wait(asio::posix::stream_descriptor::wait_read, [st = std::move(st)](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    {
      std::lock_guard l(st->exit_m);
      st->exited = true;
    }
    st->kill_timer.cancel();
    // Readable means ended: the wait does not block. A shell that cannot be
    // watched is ended here rather than left behind.
    if (ec) kill_session(st->pid);
    st->exit_code = ec ? std::nullopt : wait_for(st->pid);
    if (ec) (void)wait_for(st->pid);
    // The shell's last output comes before its end, unless a child of it still
    // holds the terminal open.
    if (st->reader_done) return report_exit(st);
    st->exit_timer.expires_after(std::chrono::milliseconds(250));
    st->exit_timer.async_wait([st](const asio::error_code&) { report_exit(st); });
  });
}

// A shell may note a hang-up and go on waiting for input (bash does when it
// comes during its start): what is left after the grace period is killed.
void arm_kill(const State& st) {
  std::lock_guard l(st->exit_m);
  if (st->exited || st->killed || !st->kill_at) return;
  st->kill_timer.expires_at(*st->kill_at);
  st->kill_timer.async_wait([st](const asio::error_code& ec) {
    if (ec) return;
    std::lock_guard l(st->exit_m);
    if (st->exited || st->killed) return;
    kill_session(st->pid);
    st->killed = true;
  });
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

std::unexpected<LocalShellError> shell_fail(LocalShellError::Kind kind) { return std::unexpected(LocalShellError{kind}); }

}  // namespace

// Reached without the runtime's help only when the runtime is gone before the
// shell: nothing is left behind then either.
ShellState::~ShellState() {
  if (pid > 0 && !exited) {
    kill_session(pid);
    (void)wait_for(pid);
  }
}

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

void PtyInput::write(std::span<const std::uint8_t> bytes) const { send(channel_, WriteMsg{SecretBytes(bytes)}); }

void PtyInput::resize(std::uint16_t columns, std::uint16_t rows, std::uint16_t cell_width,
                      std::uint16_t cell_height) const {
  send(channel_, ResizeMsg{columns, rows, cell_width, cell_height});
}

void PtyInput::close() const { send(channel_, CloseMsg{}); }

LocalShell::~LocalShell() {
  if (!state_) return;
  if (!state_->exited) hang_up();
  // Reading and writing stop now; the shell is reaped once it is gone.
  asio::post(state_->strand, [st = state_] {
    st->stopped = true;
    close_input(st);
    asio::error_code ignored;
    st->master.cancel(ignored);
    if (st->waiting_space) reading_done(st);
  });
}

bool LocalShell::runs_a_program() const {
  if (pid_ <= 0 || !state_ || state_->exited) return false;
  const pid_t foreground = ::tcgetpgrp(state_->master_fd);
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
  asio::post(state_->strand, [st = state_] { arm_kill(st); });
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

  auto rt = async::core_runtime();
  if (!rt) return shell_fail(LocalShellError::Kind::local_io);
  auto st = std::make_shared<ShellState>((*rt)->executor());
  st->sink = std::move(sink);
  st->master_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (st->master_fd < 0) return shell_fail(LocalShellError::Kind::local_io);
  st->master.assign(st->master_fd);  // closes with the state
  if (::grantpt(st->master_fd) != 0 || ::unlockpt(st->master_fd) != 0)
    return shell_fail(LocalShellError::Kind::local_io);
  char name[128];
  if (::ptsname_r(st->master_fd, name, sizeof name) != 0) return shell_fail(LocalShellError::Kind::local_io);
  const winsize ws = window_size(size.columns, size.rows, size.cell_width, size.cell_height);
  if (::ioctl(st->master_fd, TIOCSWINSZ, &ws) != 0) return shell_fail(LocalShellError::Kind::local_io);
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
  if (got > 0) {
    wait_for(pid);
    return shell_fail(LocalShellError::Kind::local_io);
  }
  st->pid = pid;  // from here on the state kills and reaps the shell should it go early
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return shell_fail(LocalShellError::Kind::local_io);
  asio::error_code ec;
  st->pidfd.assign(pidfd, ec);
  if (ec) {
    ::close(pidfd);
    return shell_fail(LocalShellError::Kind::local_io);
  }

  auto shell = std::unique_ptr<LocalShell>(new LocalShell());
  shell->pid_ = pid;
  shell->state_ = st;
  shell->input_ = std::make_shared<PtyInput>(std::make_shared<PtyChannel>(st));
  asio::post(st->strand, [st] {
    read_more(st);
    watch_exit(st);
  });
  return shell;
}

}  // namespace korvane::pty
