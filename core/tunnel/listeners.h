#pragma once
// The local listeners of local and dynamic tunnels: TCP on every address
// of the bind host, or a Unix socket made for this user only.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <sys/types.h>

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/tunnel/admission.h"
#include "core/tunnel/start_error.h"
#include "ssh/proto/byte_stream.h"
#include "vault/records/host.h"

namespace korvane::core::tunnel {

class LocalListener : public std::enable_shared_from_this<LocalListener> {
public:
  // The TCP port bound (the system's choice for port 0); none for a socket.
  std::optional<std::uint16_t> port() const { return port_; }
  // Accepts on `ex` until closed; each connection goes to `on_accept` with
  // its peer's text and the slot taken for it. With every slot taken it
  // accepts nothing: the next client waits in the listen backlog, not refused.
  using OnAccept = std::function<void(std::unique_ptr<ssh::proto::ByteStream>, std::string peer, Slots::Permit)>;
  void start(asio::any_io_executor ex, std::shared_ptr<Slots> room, OnAccept on_accept);
  // Stops accepting; a socket file we made goes too. Any thread.
  void close();

private:
  void close_here();
  asio::any_io_executor ex_;  // where the acceptors run, once started
  friend asio::awaitable<Expected<std::shared_ptr<LocalListener>, TunnelStartError>> bind_listener(
      asio::any_io_executor ex, vault::records::Endpoint listen);
  static Expected<std::shared_ptr<LocalListener>, TunnelStartError> bind_unix(asio::any_io_executor ex,
                                                                             const std::string& path);
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> tcp_;
  std::shared_ptr<asio::local::stream_protocol::acceptor> unix_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::optional<std::uint16_t> port_;
};

// Binds and listens, or says why not: a taken port (0), a privileged one
// (1), a taken socket path (4), anything else (5). A socket file left behind
// with nobody listening on it is replaced.
asio::awaitable<Expected<std::shared_ptr<LocalListener>, TunnelStartError>> bind_listener(
    asio::any_io_executor ex, vault::records::Endpoint listen);

}  // namespace korvane::core::tunnel
