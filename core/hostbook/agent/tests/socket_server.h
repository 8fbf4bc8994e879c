#pragma once
// A Unix socket served on a thread of its own, one client at a time, as an
// agent's socket is: each accepted connection goes to `serve`.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <string>
#include <thread>

#include "ssh/proto/byte_stream.h"

namespace korvane::core::hostbook::testing {

class SocketServer {
public:
  using Serve = std::function<asio::awaitable<void>(ssh::proto::ByteStream&)>;
  SocketServer(const std::string& path, Serve serve)
      : acceptor_(io_, asio::local::stream_protocol::endpoint(path)), serve_(std::move(serve)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SocketServer() {
    asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
  }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

private:
  asio::awaitable<void> accept_loop() {
    while (true) {
      std::error_code ec;
      auto sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto stream = ssh::proto::unix_stream_from_fd(io_.get_executor(), sock.release());
      auto served = serve_(*stream);
      co_await std::move(served);
    }
  }
  asio::io_context io_;
  asio::local::stream_protocol::acceptor acceptor_;
  Serve serve_;
  std::thread thread_;
};

}  // namespace korvane::core::hostbook::testing
