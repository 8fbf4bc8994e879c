#pragma once
// The multiplexer code's transport over a session's SSH connection.
#include <memory>

#include "mux/transport.h"
#include "ssh/error.h"

namespace korvane::ssh::connection { class Connection; }

namespace korvane::core::session {

// Which road a failure came on: a Unix socket tells an unreachable target
// (nothing listening) as a refusal, a command as any other failure.
enum class TransportRoad : std::uint8_t { command, unix_socket };

mux::TransportFailure transport_failure(const ssh::SshError& error, TransportRoad road);

// Every operation runs on the connection's executor, whatever the caller's.
class SshTransport final : public mux::RemoteTransport {
public:
  explicit SshTransport(std::shared_ptr<ssh::connection::Connection> connection);
  asio::awaitable<mux::TransportResult<mux::QueryOutput>> query(mux::QueryRequest request) override;
  asio::awaitable<mux::TransportResult<mux::ExecChannel>> open_exec(std::string command,
                                                                     std::size_t keep_error) override;
  asio::awaitable<mux::TransportResult<std::unique_ptr<ByteStream>>> open_unix(
      std::string path) override;

private:
  std::shared_ptr<ssh::connection::Connection> connection_;
};

}  // namespace korvane::core::session
