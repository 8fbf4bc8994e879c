#pragma once
// The session transport over today's protocol client (ssh/proto), until the
// connection layer's `Connection` takes its place behind the same interface.
#include "core/session/transport.h"
#include "ssh/proto/connection.h"

namespace korvane::core::session {

std::shared_ptr<SessionTransport> proto_transport(std::shared_ptr<ssh::proto::Client> client);

}  // namespace korvane::core::session
