#pragma once
// The duplex byte stream the transport runs over: a TCP socket, a channel of
// another connection (jump hosts) or a child's pipes (proxy commands).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>

#include "common/byte_stream.h"
#include "common/cancel.h"

namespace korvane::ssh::proto {

using ByteStream = korvane::ByteStream;

// Connects to host:port over TCP (name resolution included).
asio::awaitable<std::unique_ptr<ByteStream>> connect_tcp(asio::any_io_executor ex, std::string_view host,
                                                         std::uint16_t port, std::error_code& ec);

// The same from the caller's own strand (or one-thread executor), which the
// stream then lives on, but given up after `limit` (ec: timed_out) or once
// `stop` is cancelled (ec: operation_aborted). The timer and the token only
// cancel the socket's (or resolver's) own wait: no second task runs beside it,
// which a relay pays for at every short connection.
asio::awaitable<std::unique_ptr<ByteStream>> connect_tcp_within(std::string_view host, std::uint16_t port,
                                                                std::chrono::steady_clock::duration limit,
                                                                Cancel stop, std::error_code& ec);

// Wraps an already connected socket file descriptor.
std::unique_ptr<ByteStream> tcp_stream_from_fd(asio::any_io_executor ex, int fd);

// Unix-domain stream sockets (agent sockets).
asio::awaitable<std::unique_ptr<ByteStream>> connect_unix(asio::any_io_executor ex, std::string_view path,
                                                          std::error_code& ec);
std::unique_ptr<ByteStream> unix_stream_from_fd(asio::any_io_executor ex, int fd);

// Starts argv[0] (no shell of its own: a proxy command is given as
// {"/bin/sh", "-c", command}) with its standard input and output as the stream;
// its standard error goes to `stderr_fd` (-1: /dev/null). Closing the stream
// ends the child and what it started, its process group (SIGTERM, then
// SIGKILL), and reaps it; `on_exit` then gets
// its wait status. A caller may look at its state through `pid_out` but must
// not reap it (waitid with WNOWAIT): its process group is signalled until then.
std::unique_ptr<ByteStream> spawn_process_stream(asio::any_io_executor ex, const std::vector<std::string>& argv,
                                                 std::error_code& ec, int stderr_fd = -1, int* pid_out = nullptr,
                                                 std::function<void(int)> on_exit = {});

}  // namespace korvane::ssh::proto
