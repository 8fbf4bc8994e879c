#pragma once
// Unix stream sockets only the user who runs the program may reach: the
// client's own SSH agent endpoint. The folder is checked and narrowed through
// one descriptor opened without following links; a lock file beside the
// socket keeps two starting copies from both judging it stale; the socket
// file is removed again only while it is still the one we bound.
#include <sys/types.h>

#include <cstddef>  // before asio
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "common/result.h"
#include "common/unique_fd.h"

namespace korvane::agent {

using Stream = asio::local::stream_protocol::socket;

// A bound, listening socket. Dropping it closes the listener and removes the
// socket file when it is still ours (same device and inode).
class PrivateSocket {
public:
  PrivateSocket(asio::local::stream_protocol::acceptor listener, UniqueFd folder, std::filesystem::path path,
                std::uint64_t device, std::uint64_t inode);
  PrivateSocket(PrivateSocket&&) noexcept = default;
  PrivateSocket& operator=(PrivateSocket&&) = delete;
  ~PrivateSocket();

  const std::filesystem::path& path() const { return path_; }
  asio::local::stream_protocol::acceptor& listener() { return listener_; }
  // Ends a pending accept_peer (it completes with operation_aborted).
  void cancel();

private:
  asio::local::stream_protocol::acceptor listener_;
  UniqueFd folder_;
  std::filesystem::path path_;
  std::uint64_t device_ = 0, inode_ = 0;
};

struct PeerConnection {
  Stream stream;
  std::string label;  // "{program} (PID {pid})", or what of it is known
  pid_t pid = 0;
};

// $HOME/.korvane/agent.sock; none when HOME is unset or empty.
std::optional<std::filesystem::path> socket_path();

// Binds `path` for listening on `ex`. Errors: invalid_argument (no parent
// folder, a NUL, 108 bytes or more), permission_denied (folder not ours or a
// link), address_in_use (a live server answers there), file_exists (something
// other than a socket is there), or what the system reports.
Expected<PrivateSocket, std::error_code> bind_socket(asio::any_io_executor ex, const std::filesystem::path& path);

// The next connection whose peer runs under our real user id; others are
// closed without a word. Ends with the accept error (operation_aborted after
// cancel()).
asio::awaitable<Expected<PeerConnection, std::error_code>> accept_peer(PrivateSocket& socket);

// The target of /proc/{pid}/exe.
std::optional<std::filesystem::path> peer_executable(pid_t pid);
std::string peer_label(const std::optional<std::filesystem::path>& executable, std::optional<pid_t> pid);

// The home to shorten to "~/" in a configuration line: HOME, only when it is
// the passwd entry's home, since ssh expands "~" from the passwd entry.
std::optional<std::filesystem::path> tilde_home();

// "IdentityAgent {path}" as ssh_config reads it back: the home shortened to
// "~/", quotes and backslashes escaped, "%" doubled, quoted when it holds
// white space.
std::string identity_agent_line(const std::filesystem::path& socket, const std::optional<std::filesystem::path>& home);

}  // namespace korvane::agent
