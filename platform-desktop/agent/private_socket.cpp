#include "platform-desktop/agent/private_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "common/text.h"

namespace korvane::agent {
namespace fs = std::filesystem;

namespace {

std::error_code sys_error(int e = errno) { return {e, std::system_category()}; }
std::unexpected<std::error_code> failed(std::errc e) { return std::unexpected(std::make_error_code(e)); }
std::unexpected<std::error_code> failed_errno(int e = errno) { return std::unexpected(sys_error(e)); }

// Creates every missing folder of `dir` with mode 0700 (the umask applies).
std::error_code make_folders(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return sys_error();
  }
  return {};
}

// Whether a server accepts a connection at `sa` (a blocking connect).
bool answers(const sockaddr_un& sa) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

}  // namespace

PrivateSocket::PrivateSocket(asio::local::stream_protocol::acceptor listener, UniqueFd folder, fs::path path,
                             std::uint64_t device, std::uint64_t inode)
    : listener_(std::move(listener)), folder_(std::move(folder)), path_(std::move(path)), device_(device),
      inode_(inode) {}

PrivateSocket::~PrivateSocket() {
  if (!folder_) return;  // moved from
  std::error_code ignored;
  listener_.close(ignored);
  // A socket file a later server put in our place is left alone.
  const auto name = path_.filename();
  struct stat st {};
  if (::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_)
    ::unlinkat(folder_.get(), name.c_str(), 0);
}

void PrivateSocket::cancel() {
  std::error_code ignored;
  listener_.cancel(ignored);
}

std::optional<fs::path> socket_path() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".korvane" / "agent.sock";
}

Expected<PrivateSocket, std::error_code> bind_socket(asio::any_io_executor ex, const fs::path& path) {
  const std::string& native = path.native();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (native.find('\0') != std::string::npos || native.size() >= sizeof(sa.sun_path))
    return failed(std::errc::invalid_argument);
  std::memcpy(sa.sun_path, native.data(), native.size());
  const fs::path parent = path.parent_path();
  const fs::path name = path.filename();
  if (parent.empty() || name.empty()) return failed(std::errc::invalid_argument);
  if (auto e = make_folders(parent)) return std::unexpected(e);

  // Every later step goes through this descriptor: a link or a folder swapped
  // in after the check is never what we accept or write into.
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ELOOP || errno == ENOTDIR) return failed(std::errc::permission_denied);
    return failed_errno();
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return failed_errno();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return failed(std::errc::permission_denied);
  if ((st.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return failed_errno();

  // Two copies starting at once must not both find the socket stale and
  // remove each other's: the check and the bind happen under this lock.
  const std::string lock_name = name.native() + ".lock";
  UniqueFd lock(::openat(folder.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return failed_errno();
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return failed_errno();

  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return failed(std::errc::file_exists);
    if (answers(sa)) return failed(std::errc::address_in_use);
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return failed_errno();
  } else if (errno != ENOENT) {
    return failed_errno();
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failed_errno();
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) return failed_errno();
  auto undo = [&](int e) {
    ::unlinkat(folder.get(), name.c_str(), 0);
    return failed_errno(e);
  };
  if (::listen(fd.get(), SOMAXCONN) != 0) return undo(errno);
  // Not through the path: the name inside our descriptor's folder, never a link.
  if (::fchmodat(folder.get(), name.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) return undo(errno);
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return undo(errno);

  asio::local::stream_protocol::acceptor listener(ex);
  std::error_code ec;
  listener.assign(asio::local::stream_protocol(), fd.get(), ec);
  if (ec) return undo(ec.value());
  fd.release();
  return PrivateSocket(std::move(listener), std::move(folder), path, st.st_dev, st.st_ino);
}

asio::awaitable<Expected<PeerConnection, std::error_code>> accept_peer(PrivateSocket& socket) {
  for (;;) {
    auto [ec, stream] =
        co_await socket.listener().async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == std::errc::connection_aborted || ec == std::errc::interrupted) continue;
      co_return std::unexpected(ec);
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
      continue;
    if (cred.uid != ::getuid()) continue;  // closed unanswered as `stream` goes
    std::optional<pid_t> pid;
    std::optional<fs::path> exe;
    if (cred.pid > 0) {
      pid = cred.pid;
      exe = peer_executable(cred.pid);
    }
    co_return PeerConnection{std::move(stream), peer_label(exe, pid), cred.pid};
  }
}

std::optional<fs::path> peer_executable(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target;
}

std::string peer_label(const std::optional<fs::path>& executable, std::optional<pid_t> pid) {
  std::string out;
  if (executable) out = text::to_valid_utf8(executable->native());
  if (pid) {
    if (!out.empty()) out += ' ';
    out += "(PID " + std::to_string(*pid) + ")";
  }
  return out;
}

std::optional<fs::path> tilde_home() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  if (fs::path(home).lexically_normal() != fs::path(found->pw_dir).lexically_normal()) return std::nullopt;
  return fs::path(home);
}

std::string identity_agent_line(const fs::path& socket, const std::optional<fs::path>& home) {
  std::string shown = socket.native();
  if (home && !home->empty()) {
    // Component-wise: /home/user2 does not lie below /home/user.
    fs::path base = *home;
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // a trailing separator
    auto s = socket.begin();
    bool below = true;
    for (auto h = base.begin(); h != base.end(); ++h, ++s) {
      if (s == socket.end() || *s != *h) {
        below = false;
        break;
      }
    }
    if (below) {
      fs::path rest;
      for (; s != socket.end(); ++s) rest /= *s;
      if (!rest.empty() && rest.native() != ".") shown = "~/" + rest.native();
    }
  }
  std::string escaped;
  for (char c : shown) {
    if (c == '"' || c == '\'' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  bool space = false;
  for (std::size_t pos = 0; pos < escaped.size() && !space;) {
    const std::size_t at = pos;
    auto c = text::decode_utf8(escaped, pos);
    if (!c) {
      pos = at + 1;
      continue;
    }
    space = text::is_unicode_space(*c);
  }
  return space ? "IdentityAgent \"" + escaped + "\"" : "IdentityAgent " + escaped;
}

}  // namespace korvane::agent
