#pragma once
// The herdr link's streams over a host's SSH connection: direct-streamlocal
// channels to the herdr socket.
#include <memory>

#include "mux/herdr/link.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::mux::herdr::link {

// Holds the connection weakly: a link never keeps a closed session alive.
std::shared_ptr<Opener> connection_opener(std::shared_ptr<ssh::connection::Connection> connection);

}  // namespace korvane::mux::herdr::link
