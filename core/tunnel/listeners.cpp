#include "core/tunnel/listeners.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/unique_fd.h"
#include "ssh/proto/socket_stream.h"

namespace korvane::core::tunnel {
namespace {

using asio::ip::tcp;
using Local = asio::local::stream_protocol;
using BindResult = Expected<std::shared_ptr<LocalListener>, TunnelStartError>;

std::unexpected<TunnelStartError> refuse(StartErrorKind k, std::uint16_t port = 0) {
  return std::unexpected(TunnelStartError::of(k, port));
}

template <class Acceptor, class Socket>
asio::awaitable<void> accept_loop(std::shared_ptr<LocalListener> keep, std::shared_ptr<Acceptor> acceptor,
                                  std::shared_ptr<Slots> room, LocalListener::OnAccept on_accept) {
  for (;;) {
    auto slot = co_await room->take();
    if (!slot || !acceptor->is_open()) co_return;
    std::error_code ec;
    Socket peer(co_await asio::this_coro::executor);
    // A TCP peer's address comes with the accept itself, not from a call of its own.
    typename Socket::endpoint_type from;
    if constexpr (std::is_same_v<Socket, tcp::socket>)
      co_await acceptor->async_accept(peer, from, asio::redirect_error(asio::use_awaitable, ec));
    else
      co_await acceptor->async_accept(peer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: let the moment pass instead of spinning.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    std::string who;
    if constexpr (std::is_same_v<Socket, tcp::socket>) {
      who = from.address().to_string() + ":" + std::to_string(from.port());
    } else {
      who = "local socket";
    }
    on_accept(std::make_unique<ssh::proto::SocketStream<Socket>>(std::move(peer)), std::move(who), std::move(*slot));
  }
}

// Something answers on the path: in use. A socket nobody listens on is
// what a process that died leaves behind.
bool stale_socket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
}

}  // namespace

BindResult LocalListener::bind_unix(asio::any_io_executor ex, const std::string& path) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) return refuse(StartErrorKind::failed);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!stale_socket(path)) return refuse(StartErrorKind::path_in_use);
    ::unlink(path.c_str());
  }
  auto acceptor = std::make_shared<Local::acceptor>(ex);
  std::error_code ec;
  acceptor->open(Local(), ec);
  if (ec) return refuse(StartErrorKind::failed);
  // The socket file takes the socket's mode at bind: this user only.
  (void)::fchmod(acceptor->native_handle(), 0600);
  acceptor->bind(Local::endpoint(path), ec);
  if (ec == asio::error::address_in_use) return refuse(StartErrorKind::path_in_use);
  if (ec) return refuse(StartErrorKind::failed);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ::unlink(path.c_str());
    return refuse(StartErrorKind::failed);
  }
  auto l = std::make_shared<LocalListener>();
  if (::lstat(path.c_str(), &st) == 0) {
    l->dev_ = st.st_dev;
    l->ino_ = st.st_ino;
  }
  l->unix_ = std::move(acceptor);
  l->path_ = path;
  return l;
}

asio::awaitable<BindResult> bind_listener(asio::any_io_executor ex, vault::records::Endpoint listen) {
  if (const auto* u = std::get_if<vault::records::UnixEndpoint>(&listen.where)) co_return LocalListener::bind_unix(ex, u->path);
  const auto& t = std::get<vault::records::TcpEndpoint>(listen.where);
  std::error_code ec;
  tcp::resolver resolver(ex);
  const std::string service = std::to_string(t.port);  // named: a co_await operand's temporaries die early
  auto found = co_await resolver.async_resolve(t.host, service,
                                               tcp::resolver::passive | tcp::resolver::numeric_service,
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec || found.empty()) co_return refuse(StartErrorKind::failed);
  auto l = std::make_shared<LocalListener>();
  std::uint16_t port = t.port;
  for (const auto& entry : found) {
    auto ep = entry.endpoint();
    ep.port(port);  // port 0: every address gets the port the first one got
    auto acceptor = std::make_shared<tcp::acceptor>(ex);
    acceptor->open(ep.protocol(), ec);
    if (ec) continue;
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (ep.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    acceptor->bind(ep, ec);
    if (ec == asio::error::address_in_use) co_return refuse(StartErrorKind::port_in_use, port);
    if (ec == asio::error::access_denied) co_return refuse(StartErrorKind::privileged_port, port);
    if (ec) continue;  // an address this machine lacks (IPv6 switched off, say)
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return refuse(StartErrorKind::failed, port);
    port = acceptor->local_endpoint(ec).port();
    l->tcp_.push_back(std::move(acceptor));
  }
  if (l->tcp_.empty()) co_return refuse(StartErrorKind::failed, t.port);
  l->port_ = port;
  co_return l;
}

void LocalListener::start(asio::any_io_executor ex, std::shared_ptr<Slots> room, OnAccept on_accept) {
  auto self = shared_from_this();
  ex_ = ex;
  for (auto& a : tcp_)
    asio::co_spawn(ex, accept_loop<tcp::acceptor, tcp::socket>(self, a, room, on_accept), asio::detached);
  if (unix_)
    asio::co_spawn(ex, accept_loop<Local::acceptor, Local::socket>(self, unix_, room, on_accept), asio::detached);
}

void LocalListener::close() {
  // The acceptors belong to their strand once they accept.
  if (ex_) asio::post(ex_, [self = shared_from_this()] { self->close_here(); });
  else close_here();
}

void LocalListener::close_here() {
  std::error_code ec;
  for (auto& a : tcp_) a->close(ec);
  if (unix_ && unix_->is_open()) {
    unix_->close(ec);
    // Only the file we made: another one may stand there by now.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  }
}

}  // namespace korvane::core::tunnel
