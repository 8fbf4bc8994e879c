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

namespace korvane::ssh::proto {

class ByteStream {
public:
  virtual ~ByteStream() = default;
  virtual asio::any_io_executor executor() = 0;
  // Reads at least one byte; 0 with an error code at the end or on failure.
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) = 0;
  // What has already arrived, read without waiting: 0 when nothing has, or
  // at the end or on failure (the next read_some reports those). A copy loop
  // takes several chunks in one turn this way.
  virtual std::size_t read_ready(std::span<std::uint8_t> buf) {
    (void)buf;
    return 0;
  }
  // Writes what the stream takes without waiting: the count written, 0 when
  // it takes nothing now or has failed (the next write_all reports that). A
  // relay spares a turn of the worker per write this way; the transport's
  // writer does not use it, so packets committed meanwhile join one write.
  virtual std::size_t write_ready(std::span<const std::uint8_t> buf) {
    (void)buf;
    return 0;
  }
  // A stream that keeps what it received in buffers of its own (a channel)
  // can lend them out instead of copying: borrow() waits for data and views
  // what has arrived (empty at the end or on failure, with the code as
  // read_some gives it); the view stays valid until give_back(n) returns n
  // of its bytes as read. Only where lends() is true.
  virtual bool lends() const { return false; }
  virtual asio::awaitable<std::span<const std::uint8_t>> borrow(std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_not_supported);
    co_return std::span<const std::uint8_t>{};
  }
  virtual void give_back(std::size_t n) { (void)n; }
  // Writes everything or fails.
  virtual asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) = 0;
  // Ends our sending side (half close) where the stream has one.
  virtual void shutdown_send() {}
  // Closes both directions; pending reads and writes end with an error.
  virtual void close() = 0;
};

// Connects to host:port over TCP (name resolution included).
asio::awaitable<std::unique_ptr<ByteStream>> connect_tcp(asio::any_io_executor ex, std::string_view host,
                                                         std::uint16_t port, std::error_code& ec);

// Wraps an already connected socket file descriptor.
std::unique_ptr<ByteStream> tcp_stream_from_fd(asio::any_io_executor ex, int fd);

// Unix-domain stream sockets (agent sockets).
asio::awaitable<std::unique_ptr<ByteStream>> connect_unix(asio::any_io_executor ex, std::string_view path,
                                                          std::error_code& ec);
std::unique_ptr<ByteStream> unix_stream_from_fd(asio::any_io_executor ex, int fd);

// Takes over `fd`, a pipe, socket, terminal or file, as a stream whose waits
// leave the thread free (a full pipe waits in the reactor). Closing it puts
// the file's blocking mode back: the file may be shared with other programs.
std::unique_ptr<ByteStream> descriptor_stream(asio::any_io_executor ex, int fd);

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
