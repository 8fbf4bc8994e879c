#pragma once
// A shell channel over a channel of the protocol client (ssh/proto): what the
// connection layer's session transport hands the session.
#include "core/session/transport.h"
#include "ssh/proto/connection.h"

namespace korvane::core::session {

// An open session channel as a shell channel; closes it when dropped.
std::shared_ptr<ShellChannel> proto_shell_channel(std::shared_ptr<ssh::proto::Channel> channel);

}  // namespace korvane::core::session
