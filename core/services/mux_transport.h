#pragma once
// The multiplexer manager's transport over a host's connection: the
// session's, which the manager's folder does not reach itself.
#include <memory>

namespace korvane::ssh::connection { class Connection; }
namespace korvane::mux { class RemoteTransport; }

namespace korvane::core::services {

// For `AgentServiceOptions::transport`; none without a connection.
std::shared_ptr<mux::RemoteTransport> mux_transport(std::shared_ptr<ssh::connection::Connection> connection);

}  // namespace korvane::core::services
