// Standard headers first: asio picks its allocator from libstdc++ macros.
#include <string>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/redirect_error.hpp>

#include "common/async/strand.h"
#include "ssh/proto/socket_stream.h"

namespace korvane::ssh::proto {
namespace {

using TcpStream = SocketStream<asio::ip::tcp::socket>;

// One connect attempt and what may end it early. Touched only on its
// executor: the timer's handler runs there and the token's is posted there.
struct Attempt {
  explicit Attempt(const asio::any_io_executor& ex) : sock(ex), resolver(ex), timer(ex) {}
  asio::ip::tcp::socket sock;
  asio::ip::tcp::resolver resolver;
  asio::steady_timer timer;
  std::error_code why;  // set once the attempt is given up
  void give_up(std::error_code e) {
    if (why) return;
    why = e;
    std::error_code ignored;
    resolver.cancel();
    sock.cancel(ignored);
  }
};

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

asio::awaitable<std::unique_ptr<ByteStream>> connect_tcp_within(std::string_view host, std::uint16_t port,
                                                                std::chrono::steady_clock::duration limit,
                                                                Cancel stop, std::error_code& ec) {
  ec.clear();
  auto ex = co_await asio::this_coro::executor;
  // The attempt's handlers and this body take turns on one strand.
  if (!async::is_strand(ex)) {
    auto on_strand = asio::co_spawn(async::make_strand(ex), connect_tcp_within(host, port, limit, std::move(stop), ec),
                                    asio::use_awaitable);
    co_return co_await std::move(on_strand);
  }
  auto a = std::make_shared<Attempt>(ex);
  std::weak_ptr<Attempt> weak = a;
  a->timer.expires_after(limit);
  a->timer.async_wait([weak](std::error_code e) {
    if (e) return;
    if (auto at = weak.lock()) at->give_up(asio::error::timed_out);
  });
  auto reg = stop.on_cancel([weak, ex] {
    asio::post(ex, [weak] {
      if (auto at = weak.lock()) at->give_up(asio::error::operation_aborted);
    });
  });
  // Whatever ends the attempt between two waits is seen before the next one.
  auto finish = [&](std::error_code got) -> std::unique_ptr<ByteStream> {
    if (stop.is_cancelled()) got = asio::error::operation_aborted;
    else if (a->why) got = a->why;
    if (got) {
      ec = got;
      return nullptr;
    }
    a->timer.cancel();
    return std::make_unique<TcpStream>(std::move(a->sock));
  };
  std::error_code got;
  std::error_code parse_ec;
  const std::string host_s(host);
  auto addr = asio::ip::make_address(host_s, parse_ec);
  if (parse_ec) {
    auto results = co_await a->resolver.async_resolve(host_s, std::to_string(port),
                                                      asio::redirect_error(asio::use_awaitable, got));
    if (got || a->why || stop.is_cancelled()) {
      a->timer.cancel();
      co_return finish(got ? got : std::error_code(asio::error::operation_aborted));
    }
    co_await asio::async_connect(a->sock, results, asio::redirect_error(asio::use_awaitable, got));
  } else if (!a->why && !stop.is_cancelled()) {
    co_await a->sock.async_connect(asio::ip::tcp::endpoint(addr, port), asio::redirect_error(asio::use_awaitable, got));
  }
  auto out = finish(got);
  a->timer.cancel();
  co_return out;
}

std::unique_ptr<ByteStream> tcp_stream_from_fd(asio::any_io_executor ex, int fd) {
  asio::ip::tcp::socket sock(async::make_strand(ex));
  std::error_code ec;
  sock.assign(asio::ip::tcp::v4(), fd, ec);
  return std::make_unique<TcpStream>(std::move(sock));
}

}  // namespace korvane::ssh::proto
