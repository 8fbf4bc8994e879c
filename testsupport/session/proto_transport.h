#pragma once
// A session transport straight over the protocol client, for tests and
// benches that dial without the connection layer the program uses.
#include "core/session/proto_transport.h"

namespace korvane::core::session {

std::shared_ptr<SessionTransport> proto_transport(std::shared_ptr<ssh::proto::Client> client);

// A session channel on `client` with a pseudo-terminal, running a shell or `command`.
asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_proto_shell(
    ssh::proto::Client& client, std::optional<std::string> command, term::GridSize size, Cancel cancel);

}  // namespace korvane::core::session
