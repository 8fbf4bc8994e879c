#pragma once
// What a session needs of an SSH connection, small enough that today's
// protocol client and the connection layer's `Connection` both fit behind it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "ssh/connection/phase.h"
#include "ssh/error.h"
#include "ssh/proto/byte_stream.h"
#include "term/binding/ops.h"

namespace korvane::core::session {

struct ShellMessage {
  enum class Kind : std::uint8_t { Data, Stderr, ExitStatus, ExitSignal, Closed, Other };
  Kind kind = Kind::Other;
  Bytes data;
  std::uint32_t status = 0;
  std::string signal;
};

// One session channel with a pseudo-terminal.
class ShellChannel {
public:
  virtual ~ShellChannel() = default;
  // The next message; none when the stream ended (or `cancel` fired).
  virtual asio::awaitable<std::optional<ShellMessage>> next(Cancel cancel) = 0;
  // All bytes, within the peer's window.
  virtual asio::awaitable<Expected<void, ssh::SshError>> write(std::span<const std::uint8_t> bytes, Cancel cancel) = 0;
  virtual Expected<void, ssh::SshError> window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t width_px,
                                                      std::uint32_t height_px) = 0;
  virtual void close() = 0;
};

class TerminalLink;

// Turns a freshly opened channel into the one the terminal reads and writes
// (a program that speaks its own framing over the channel, and may feed the
// terminal it is opened for itself); its error ends the open.
using ChannelWrap = std::function<asio::awaitable<Result<std::shared_ptr<ShellChannel>>>(
    std::shared_ptr<ShellChannel>, std::shared_ptr<TerminalLink>, Cancel)>;

// A login shell asked to start in a directory.
struct ShellInDirectory {
  std::shared_ptr<ShellChannel> channel;
  // False: the server refused the request and this is a plain login shell.
  bool in_directory = false;
};

// A signed-in connection.
class SessionTransport {
public:
  virtual ~SessionTransport() = default;
  // A shell, or `command` run in one, on a "xterm-256color" pseudo-terminal.
  virtual asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_shell(
      std::optional<std::string> command, term::GridSize size, Cancel cancel) = 0;
  // The user's login shell started in `directory`; where a transport cannot
  // ask for one, a plain shell.
  virtual asio::awaitable<Expected<ShellInDirectory, ssh::SshError>> open_shell_in(std::string directory,
                                                                                   term::GridSize size, Cancel cancel) {
    (void)directory;
    auto opening = open_shell(std::nullopt, size, std::move(cancel));
    auto ch = co_await std::move(opening);
    co_return ShellInDirectory{CO_VALUE(ch), false};
  }
  // One keep-alive round trip: its time, or the failure.
  virtual asio::awaitable<Expected<std::chrono::nanoseconds, ssh::SshError>> keepalive(Cancel cancel) = 0;
  virtual bool alive() const = 0;
  // Tears the connection down; every channel's stream ends.
  virtual void close() = 0;

  // A new channel with the "sftp" subsystem as a byte stream (Refused: the
  // server has no SFTP). Unsupported where the transport has no channels.
  virtual asio::awaitable<Expected<std::unique_ptr<ssh::proto::ByteStream>, ssh::SshError>> open_sftp(Cancel cancel) {
    co_return ssh::fail(ssh::SshErrorKind::Unsupported);
  }
  // The server a transfer is bound to (host, port, user, host key); none
  // where there is no such server.
  virtual std::optional<std::array<std::uint8_t, 32>> transfer_peer() const { return std::nullopt; }
  // The connection's phase cell; null where there is none.
  virtual ssh::connection::PhaseCell phase() const { return nullptr; }
};

// Dials and signs in again, without asking the user.
using Dialer = std::function<asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>>(Cancel)>;

}  // namespace korvane::core::session
