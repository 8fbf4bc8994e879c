/*
 * Wraps a connection in the session's SSH transport for the multiplexer side; a null connection
 * gives a null transport.
 */
#include "core/services/mux_transport.h"

#include "core/session/ssh_transport.h"

namespace korvane::core::services {

std::shared_ptr<mux::RemoteTransport> mux_transport(std::shared_ptr<ssh::connection::Connection> connection) {
  if (!connection) return nullptr;
  return std::make_shared<session::SshTransport>(std::move(connection));
}

}  // namespace korvane::core::services
