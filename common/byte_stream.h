#pragma once
// A duplex byte stream: a TCP socket, an SSH channel, a child's pipes. The
// layers that only read and write bytes (the multiplexer code among them)
// see this and nothing of the layer that made the stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace korvane {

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

}  // namespace korvane
