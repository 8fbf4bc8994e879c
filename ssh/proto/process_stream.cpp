// A child's pipes as a ByteStream (proxy commands).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/async/strand.h"
#include "ssh/proto/byte_stream.h"
#include "ssh/proto/ignore_sigpipe.h"

extern char** environ;

namespace korvane::ssh::proto {
namespace {

class ProcessStream final : public ByteStream {
public:
  ProcessStream(asio::any_io_executor ex, pid_t pid, int to_child, int from_child, std::function<void(int)> on_exit)
      : pid_(pid), out_(ex, to_child), in_(ex, from_child), on_exit_(std::move(on_exit)) {}
  ~ProcessStream() override { close(); }

  asio::any_io_executor executor() override { return in_.get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_return co_await in_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                           asio::redirect_error(asio::use_awaitable, ec));
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_await asio::async_write(out_, asio::buffer(buf.data(), buf.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  void shutdown_send() override {
    std::error_code ec;
    out_.close(ec);
  }
  void close() override {
    std::error_code ec;
    out_.close(ec);
    in_.close(ec);
    reap();
  }

private:
  // The child may ignore the closed pipes: ask it to go, then make it. The
  // signals go to its process group, so what a shell started goes too; until
  // the shell is reaped its pid, and so the group, cannot be anyone else's.
  void reap() {
    if (pid_ <= 0) return;
    auto exited = [this] {
      siginfo_t info{};
      return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    };
    if (!exited()) {
      // Up to 100 ms to go, waited for on the child's pidfd (readable once it exits).
      const int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
      ::kill(-pid_, SIGTERM);
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        for (;;) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
          if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) >= 0) break;
          if (errno != EINTR) break;
        }
        ::close(pidfd);
      }
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_ && on_exit_) on_exit_(status);
    pid_ = -1;
  }

  pid_t pid_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor in_;
  std::function<void(int)> on_exit_;
};

}  // namespace

std::unique_ptr<ByteStream> spawn_process_stream(asio::any_io_executor ex, const std::vector<std::string>& argv,
                                                 std::error_code& ec, int stderr_fd, int* pid_out,
                                                 std::function<void(int)> on_exit) {
  ec.clear();
  ignore_sigpipe();
  if (argv.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) {
    ec = std::error_code(errno, std::system_category());
    return nullptr;
  }
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ec = std::error_code(errno, std::system_category());
    ::close(to_child[0]);
    ::close(to_child[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  if (stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child gets default signal handling even if we ignore SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  // A group of its own (pgid = pid): the stream's end signals the shell and
  // every program it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ec = std::error_code(rc, std::system_category());
    ::close(to_child[1]);
    ::close(from_child[0]);
    return nullptr;
  }
  if (pid_out) *pid_out = pid;
  return std::make_unique<ProcessStream>(async::make_strand(ex), pid, to_child[1], from_child[0],
                                         std::move(on_exit));
}

}  // namespace korvane::ssh::proto
