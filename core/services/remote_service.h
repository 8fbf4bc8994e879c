#pragma once
// A session's server for the multiplexer manager: short queries, long-lived
// exec streams and streams to a Unix socket on the server, each on a fresh
// channel of the session's current connection.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "common/coded_error.h"
#include "ssh/connection/connection.h"

namespace korvane::core::services {

class SessionRemote {
public:
  // The session's connection of the moment; null while it has none.
  using CurrentConnection = std::function<std::shared_ptr<ssh::connection::Connection>()>;
  explicit SessionRemote(CurrentConnection current) : current_(std::move(current)) {}

  // Runs the command and collects its output (within the connection's query limits).
  asio::awaitable<Result<ssh::connection::ExecOutput>> query(std::string command);
  // The command's standard input and output as a byte stream.
  asio::awaitable<Result<std::unique_ptr<ssh::proto::ByteStream>>> open_exec_stream(std::string command);
  // A stream to the Unix socket at `path` on the server.
  asio::awaitable<Result<std::unique_ptr<ssh::proto::ByteStream>>> open_socket_stream(std::string path);

private:
  CurrentConnection current_;
};

}  // namespace korvane::core::services
