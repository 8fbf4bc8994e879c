// Standard headers first: asio picks its allocator from libstdc++ macros.
#include <string>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/redirect_error.hpp>

#include "ssh/proto/byte_stream.h"

namespace korvane::ssh::proto {
namespace {

class TcpStream final : public ByteStream {
public:
  explicit TcpStream(asio::ip::tcp::socket s) : sock_(std::move(s)) {}
  asio::any_io_executor executor() override { return sock_.get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    std::size_t n = co_await sock_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    co_return n;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_await asio::async_write(sock_, asio::buffer(buf.data(), buf.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  void shutdown_send() override {
    std::error_code ec;
    sock_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }
  void close() override {
    std::error_code ec;
    sock_.close(ec);
  }

private:
  asio::ip::tcp::socket sock_;
};

}  // namespace

asio::awaitable<std::unique_ptr<ByteStream>> connect_tcp(asio::any_io_executor ex, std::string_view host,
                                                         std::uint16_t port, std::error_code& ec) {
  std::string host_s(host), port_s = std::to_string(port);
  // A literal address needs no resolver (and no resolver thread).
  std::error_code parse_ec;
  auto addr = asio::ip::make_address(host_s, parse_ec);
  if (!parse_ec) {
    asio::ip::tcp::socket sock(ex);
    co_await sock.async_connect(asio::ip::tcp::endpoint(addr, port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return nullptr;
    co_return std::make_unique<TcpStream>(std::move(sock));
  }
  asio::ip::tcp::resolver resolver(ex);
  auto results = co_await resolver.async_resolve(host_s, port_s,
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  asio::ip::tcp::socket sock(ex);
  co_await asio::async_connect(sock, results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return std::make_unique<TcpStream>(std::move(sock));
}

std::unique_ptr<ByteStream> tcp_stream_from_fd(asio::any_io_executor ex, int fd) {
  asio::ip::tcp::socket sock(ex);
  std::error_code ec;
  sock.assign(asio::ip::tcp::v4(), fd, ec);
  return std::make_unique<TcpStream>(std::move(sock));
}

}  // namespace korvane::ssh::proto
