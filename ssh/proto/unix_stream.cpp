// Unix-domain stream sockets as ByteStreams (agent sockets).
#include <string>

#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/async/strand.h"
#include "ssh/proto/socket_stream.h"

namespace korvane::ssh::proto {
namespace {

using UnixStream = SocketStream<asio::local::stream_protocol::socket>;

}  // namespace

// Connects on a new strand, which the resulting stream keeps. On failure the result is null and ec
// holds the reason. `path` is only a view and is copied when the body first runs, so the caller's
// text must last until then.
asio::awaitable<std::unique_ptr<ByteStream>> connect_unix(asio::any_io_executor ex, std::string_view path,
                                                          std::error_code& ec) {
  asio::local::stream_protocol::socket sock(async::make_strand(ex));
  std::string p(path);
  asio::local::stream_protocol::endpoint ep(p);
  co_await sock.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return std::make_unique<UnixStream>(std::move(sock));
}

// Once assigned, the descriptor belongs to the socket, which closes it; the caller must not close
// it as well.
std::unique_ptr<ByteStream> unix_stream_from_fd(asio::any_io_executor ex, int fd) {
  asio::local::stream_protocol::socket sock(async::make_strand(ex));
  std::error_code ec;
  sock.assign(asio::local::stream_protocol(), fd, ec);
  return std::make_unique<UnixStream>(std::move(sock));
}

}  // namespace korvane::ssh::proto
