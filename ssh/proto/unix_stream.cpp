// Unix-domain stream sockets as ByteStreams (agent sockets).
#include <string>

#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ssh/proto/byte_stream.h"

namespace korvane::ssh::proto {
namespace {

class UnixStream final : public ByteStream {
public:
  explicit UnixStream(asio::local::stream_protocol::socket s) : sock_(std::move(s)) {}
  asio::any_io_executor executor() override { return sock_.get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_return co_await sock_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                             asio::redirect_error(asio::use_awaitable, ec));
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_await asio::async_write(sock_, asio::buffer(buf.data(), buf.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  void shutdown_send() override {
    std::error_code ec;
    sock_.shutdown(asio::local::stream_protocol::socket::shutdown_send, ec);
  }
  void close() override {
    std::error_code ec;
    sock_.close(ec);
  }

private:
  asio::local::stream_protocol::socket sock_;
};

}  // namespace

asio::awaitable<std::unique_ptr<ByteStream>> connect_unix(asio::any_io_executor ex, std::string_view path,
                                                          std::error_code& ec) {
  asio::local::stream_protocol::socket sock(ex);
  std::string p(path);
  asio::local::stream_protocol::endpoint ep(p);
  co_await sock.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return std::make_unique<UnixStream>(std::move(sock));
}

std::unique_ptr<ByteStream> unix_stream_from_fd(asio::any_io_executor ex, int fd) {
  asio::local::stream_protocol::socket sock(ex);
  std::error_code ec;
  sock.assign(asio::local::stream_protocol(), fd, ec);
  return std::make_unique<UnixStream>(std::move(sock));
}

}  // namespace korvane::ssh::proto
