#pragma once
// A connected stream socket (TCP or Unix) as a ByteStream. Internal to the
// stream files; the includer has included a standard header before asio.
#include <sys/socket.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ssh/proto/byte_stream.h"

namespace korvane::ssh::proto {

template <class Socket>
class SocketStream final : public ByteStream {
public:
  explicit SocketStream(Socket s) : sock_(std::move(s)) {}
  asio::any_io_executor executor() override { return sock_.get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    if (ended_) {  // read_ready saw the end already: no second recv for it
      ec = asio::error::eof;
      co_return 0;
    }
    std::size_t n = co_await sock_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    co_return n;
  }
  std::size_t read_ready(std::span<std::uint8_t> buf) override {
    // Only this call reads without the reactor, and leaves the socket's mode
    // (asio's own waits) as it was: no mode switch per socket.
    if (!sock_.is_open() || buf.empty()) return 0;
    const ssize_t n = ::recv(sock_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n == 0) ended_ = true;
    return n > 0 ? std::size_t(n) : 0;
  }
  std::size_t write_ready(std::span<const std::uint8_t> buf) override {
    if (!sock_.is_open() || buf.empty()) return 0;
    const ssize_t n = ::send(sock_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? std::size_t(n) : 0;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_await asio::async_write(sock_, asio::buffer(buf.data(), buf.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  void shutdown_send() override {
    std::error_code ec;
    sock_.shutdown(Socket::shutdown_send, ec);
  }
  void close() override {
    std::error_code ec;
    sock_.close(ec);
  }

private:
  Socket sock_;
  bool ended_ = false;  // the peer's end of data, seen by read_ready
};

}  // namespace korvane::ssh::proto
