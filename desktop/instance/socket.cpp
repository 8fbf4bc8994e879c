/*
 * Keeps one serving copy per socket path and carries requests of later copies to it. bind_socket()
 * gives either a Listener or the news that a live server holds the path, in which case
 * send_request() talks to that server. A Server owns the Listener and its thread takes one
 * connection after another through accept_same_user(), serve_connection() and the deliver
 * callback. Client and server each compare the other's user id before a request passes. Transfers
 * poll against a fixed end time, so a peer sending byte by byte cannot stretch the wait.
 */
#include "desktop/instance/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "desktop/entry/environment.h"

namespace korvane::desktop::instance {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Closes its descriptor at the end of the scope, which covers the many early returns below.
// release() hands the descriptor on and leaves -1, which the destructor skips.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

std::optional<sockaddr_un> address(const fs::path& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // A path that fills sun_path exactly is refused too, which keeps room for the closing NUL from
  // the zeroed struct: with the 108 bytes of Linux, 107 is the longest.
  if (p.size() >= sizeof(sa.sun_path)) return std::nullopt;
  std::memcpy(sa.sun_path, p.data(), p.size());
  return sa;
}

int remaining_ms(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // Once the end has passed this gives 0, so poll() looks once and returns; a negative value would
  // make it wait without limit.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until `end`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(end));
    // An error or a hang-up also counts as ready here; the caller's next call on the descriptor
    // finds out which it was.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point end) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, end)) return false;
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default ends
    // the process. A short send leaves the rest for the next round.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The kernel supplies this user id; it is not something the peer writes into the message.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Whether a server accepts connections on the socket at `sa`.
bool answers(const sockaddr_un& sa) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The probe closes at once without sending, so a server that takes it reads an empty message,
  // refuses it and goes on to the next connection.
  return probe.fd >= 0 && ::connect(probe.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  // A later copy may have replaced a socket it found stale: that one stays.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
}

BindResult bind_socket(const fs::path& path, uid_t uid) {
  BindResult result;
  auto sa = address(path);
  if (!sa || !entry::make_private_folder(path.parent_path(), uid)) return result;
  // The second round follows the removal of a stale file. If the address is in use again by then,
  // the result stays failed instead of probing once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return result;
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&*sa), sizeof(*sa)) == 0) {
      // Only this user opens the socket, whatever the folder above allows.
      struct stat st {};
      if (::listen(s.fd, 16) != 0 || ::fchmodat(AT_FDCWD, path.c_str(), 0600, 0) != 0 ||
          ::lstat(path.c_str(), &st) != 0) {
        ::unlink(path.c_str());
        return result;
      }
      result.status = BindStatus::bound;
      // The device and inode let the destructor tell this socket file from one bound later at the
      // same path.
      result.listener = std::make_unique<Listener>(s.release(), path, st.st_dev, st.st_ino);
      return result;
    }
    if (errno != EADDRINUSE || attempt > 0) return result;
    if (answers(*sa)) {
      result.status = BindStatus::in_use;
      return result;
    }
    // Nobody answers: a socket file left behind by a copy that ended.
    struct stat st {};
    // Only a socket is removed: a plain file or a link at this path stays, and binding fails.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) return result;
  }
  return result;
}

ClientOutcome send_request(const fs::path& path, const InstanceRequest& req, uid_t uid,
                           std::chrono::milliseconds deadline) {
  // One end time covers connecting, sending and the reply together, not each of them.
  const auto end = Clock::now() + deadline;
  auto sa = address(path);
  if (!sa) return ClientOutcome::failed;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return ClientOutcome::failed;
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&*sa), sizeof(*sa)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return ClientOutcome::failed;
    if (!wait_for(s.fd, POLLOUT, end)) return ClientOutcome::failed;
    // Writable only says that the connection attempt is over; SO_ERROR says whether it worked.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return ClientOutcome::failed;
  }
  struct stat folder {};
  if (!path.has_parent_path()) return ClientOutcome::gave_up;
  if (::stat(path.parent_path().c_str(), &folder) != 0) return ClientOutcome::failed;
  auto peer = peer_uid(s.fd);
  if (!peer) return ClientOutcome::failed;
  // Hand our link only to a server of our own user in a folder of our own user.
  if (*peer != folder.st_uid || *peer != uid) return ClientOutcome::gave_up;
  if (!write_all(s.fd, build_request(req), end)) return ClientOutcome::failed;
  char buf[16];
  std::size_t got = 0;
  // Three bytes are the length of kReply. More bytes arriving in the same read, up to the 16 of
  // the buffer, make the comparison below fail.
  while (got < 3) {
    if (!wait_for(s.fd, POLLIN, end)) return ClientOutcome::failed;
    ssize_t n = ::recv(s.fd, buf + got, sizeof(buf) - got, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ClientOutcome::failed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (std::string_view(buf, got) != kReply) return ClientOutcome::failed;
  return ClientOutcome::accepted;
}

int accept_same_user(int listen_fd, uid_t uid, int stop_fd) {
  for (;;) {
    // With a negative stop_fd only the first element is polled, so no stop request can end the
    // wait.
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int r = ::poll(p, stop_fd >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Looked at before the listener, so waiting connections do not hold up a stop.
    if (stop_fd >= 0 && (p[1].revents & POLLIN)) return -1;
    if (!(p[0].revents & POLLIN)) {
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
      continue;
    }
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      // The client may have gone between poll() and accept4(); that costs one connection, not the
      // loop.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return -1;
    }
    auto peer = peer_uid(c);
    // A peer whose user id cannot be read is closed like one of another user.
    if (peer && *peer == uid) return c;
    ::close(c);
  }
}

std::optional<InstanceRequest> serve_connection(int fd, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  std::string buffer;
  char piece[512];
  while (!message_complete(buffer)) {
    if (!wait_for(fd, POLLIN, end)) return std::nullopt;
    ssize_t n = ::recv(fd, piece, sizeof(piece), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    // What came before the peer closed still goes to the parser, which refuses it when the two
    // closing line feeds are not there.
    if (n == 0) break;
    buffer.append(piece, static_cast<std::size_t>(n));
  }
  auto req = parse_request(buffer);
  if (!req) return std::nullopt;
  // The request counts even when the reply does not get out in time.
  write_all(fd, kReply, Clock::now() + deadline);
  return std::move(*req);
}

Server::Server(std::unique_ptr<Listener> listener, uid_t uid, Deliver deliver, std::chrono::milliseconds deadline)
    : listener_(std::move(listener)), uid_(uid), deliver_(std::move(deliver)), deadline_(deadline) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because run() uses the listener, the callback and stop_fd_ from its own thread.
  thread_ = std::thread([this] { run(); });
}

// The join comes before the close, since the thread polls stop_fd_ until it ends. It can take a
// while: a connection being served is finished first, as the stop is noticed only in
// accept_same_user().
Server::~Server() {
  stop();
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void Server::stop() {
  // The counter is not read back, so the descriptor stays readable and a stop made before the
  // thread reaches poll() still counts.
  std::uint64_t one = 1;
  if (stop_fd_ >= 0) {
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof(one));
  }
}

void Server::run() {
  pthread_setname_np(pthread_self(), "korvane-inst");
  while (true) {
    int c = accept_same_user(listener_->fd(), uid_, stop_fd_);
    if (c < 0) break;
    auto req = serve_connection(c, deadline_);
    ::close(c);
    // An invalid or late request costs only its own connection.
    if (req && !deliver_(std::move(*req))) break;
  }
  listener_.reset();  // closes the socket and removes its file
  // Set after the socket file is dealt with, so whoever sees running() turn false finds the
  // listener already gone.
  running_ = false;
}

}  // namespace korvane::desktop::instance
