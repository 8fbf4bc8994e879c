#pragma once
// Waiting for a connection's end in tests: the program follows its phase cell.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <optional>

#include "common/cancel.h"
#include "ssh/connection/connection.h"

namespace korvane::ssh::connection {

// Waits until the connection has ended and gives the reason; nullopt when
// `cancel` stopped the wait first.
asio::awaitable<std::optional<ConnectionEnd>> until_ended(Connection& connection, Cancel cancel = {});

}  // namespace korvane::ssh::connection
