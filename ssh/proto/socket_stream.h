#pragma once
// A connected stream socket (TCP or Unix) as a ByteStream. Internal to the
// stream files; the includer has included a standard header before asio.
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
    std::size_t n = co_await sock_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    co_return n;
  }
  std::size_t read_ready(std::span<std::uint8_t> buf) override {
    std::error_code ec;
    // Only this call reads without the reactor: asio's own waits are unchanged.
    if (!polling_) {
      sock_.non_blocking(true, ec);
      if (ec) return 0;
      polling_ = true;
    }
    const std::size_t n = sock_.read_some(asio::buffer(buf.data(), buf.size()), ec);
    return ec ? 0 : n;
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
  bool polling_ = false;
};

}  // namespace korvane::ssh::proto
