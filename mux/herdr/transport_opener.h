#pragma once
// The herdr link's streams over the host's transport: Unix-socket streams to
// the herdr socket on the server.
#include <memory>

#include <asio/any_io_executor.hpp>

#include "mux/herdr/link.h"

namespace korvane::mux { class RemoteTransport; }

namespace korvane::mux::herdr::link {

// Holds the transport weakly: a link never keeps a closed session alive.
// `executor` is the one the transport's streams live on.
std::shared_ptr<Opener> transport_opener(std::shared_ptr<RemoteTransport> transport, asio::any_io_executor executor);

}  // namespace korvane::mux::herdr::link
