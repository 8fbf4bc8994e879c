// Standard headers first: asio picks its allocator from libstdc++ macros.
#include <string>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/redirect_error.hpp>

#include "common/async/strand.h"
#include "ssh/proto/socket_stream.h"

namespace korvane::ssh::proto {
namespace {

using TcpStream = SocketStream<asio::ip::tcp::socket>;

}  // namespace

asio::awaitable<std::unique_ptr<ByteStream>> connect_tcp(asio::any_io_executor ex, std::string_view host,
                                                         std::uint16_t port, std::error_code& ec) {
  std::string host_s(host), port_s = std::to_string(port);
  // A literal address needs no resolver (and no resolver thread).
  std::error_code parse_ec;
  auto addr = asio::ip::make_address(host_s, parse_ec);
  if (!parse_ec) {
    asio::ip::tcp::socket sock(async::make_strand(ex));
    co_await sock.async_connect(asio::ip::tcp::endpoint(addr, port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return nullptr;
    co_return std::make_unique<TcpStream>(std::move(sock));
  }
  asio::ip::tcp::resolver resolver(ex);
  auto results = co_await resolver.async_resolve(host_s, port_s,
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  asio::ip::tcp::socket sock(async::make_strand(ex));
  co_await asio::async_connect(sock, results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return std::make_unique<TcpStream>(std::move(sock));
}

std::unique_ptr<ByteStream> tcp_stream_from_fd(asio::any_io_executor ex, int fd) {
  asio::ip::tcp::socket sock(async::make_strand(ex));
  std::error_code ec;
  sock.assign(asio::ip::tcp::v4(), fd, ec);
  return std::make_unique<TcpStream>(std::move(sock));
}

}  // namespace korvane::ssh::proto
