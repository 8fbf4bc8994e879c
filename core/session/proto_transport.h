#pragma once
// The session transport over today's protocol client (ssh/proto), until the
// connection layer's `Connection` takes its place behind the same interface.
#include "core/session/transport.h"
#include "ssh/proto/connection.h"

namespace korvane::core::session {

std::shared_ptr<SessionTransport> proto_transport(std::shared_ptr<ssh::proto::Client> client);

// An open session channel as a shell channel; closes it when dropped.
std::shared_ptr<ShellChannel> proto_shell_channel(std::shared_ptr<ssh::proto::Channel> channel);

// A session channel on `client` with a pseudo-terminal, running a shell or `command`.
asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_proto_shell(
    ssh::proto::Client& client, std::optional<std::string> command, term::GridSize size, Cancel cancel);

}  // namespace korvane::core::session
