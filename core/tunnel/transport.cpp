/*
 * Carries a tunnel's channel opens and remote forward requests over the SSH connection its link
 * currently holds. The four request methods wait for the link to be connected, take the current
 * connection and do the work on that connection's strand. Opens come back as byte streams, granted
 * forwards as handles with a queue that is also registered in the connection's forward table. A
 * detached guard task per forward undoes the registration when the handle, the tunnel or the
 * connection ends. Failures are reduced to OpenError or ForwardError before they reach the caller.
 */
#include "core/tunnel/transport.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "common/wire.h"
#include "ssh/proto/channel_stream.h"

namespace korvane::core::tunnel {
namespace {

using ssh::ForwardError;
using ssh::OpenError;
using ssh::RemoteForwardHandle;
using ssh::connection::Connection;
using ssh::connection::ForwardGuard;
using ssh::connection::ForwardQueue;
using ForwardResult = Expected<RemoteForwardHandle, ForwardError>;
using StreamResult = Expected<std::unique_ptr<ssh::proto::ByteStream>, OpenError>;

// The connection's channels and requests belong to its strand: every step
// that touches them runs there.
asio::any_io_executor executor_of(Connection& c) { return c.executor(); }

// Parameters are taken by value so that the coroutine's frame owns them across suspensions. The
// port is not read for a socket path; open_streamlocal passes 0.
asio::awaitable<ssh::SshResult<std::shared_ptr<ssh::proto::Channel>>> open_direct(std::shared_ptr<Connection> c,
                                                                                 bool socket, std::string where,
                                                                                 std::uint16_t port, Cancel stop) {
  if (socket) co_return co_await c->open_direct_streamlocal(std::move(where), std::move(stop));
  co_return co_await c->open_direct_tcpip(std::move(where), port, std::move(stop));
}

// The tunnel's stop ends the open's own wait: no race of tasks beside it.
asio::awaitable<StreamResult> open_on_link(std::shared_ptr<TunnelLink> link, bool socket, std::string where,
                                           std::uint16_t port, Cancel stop) {
  if (!co_await wait_connected(*link->status())) co_return std::unexpected(OpenError::Disconnected);
  auto conn = link->current();
  // The connection may go away between the end of the wait and current(), so a successful wait
  // does not replace this check.
  if (!conn) co_return std::unexpected(OpenError::Disconnected);
  auto ex = executor_of(*conn);
  if (socket) {
    auto resolving = asio::co_spawn(ex, resolve_remote_path(conn, std::move(where)), asio::use_awaitable);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(OpenError::Failed);
    where = std::move(*resolved);
  }
  // Already on the connection's strand (the tunnel lives there): no hop there and back.
  ssh::SshResult<std::shared_ptr<ssh::proto::Channel>> ch;
  if (co_await asio::this_coro::executor == ex) {
    ch = co_await open_direct(conn, socket, std::move(where), port, std::move(stop));
  } else {
    // From another executor, co_spawn runs the open on the strand and resumes this coroutine on
    // its own executor with the result.
    auto opening =
        asio::co_spawn(ex, open_direct(conn, socket, std::move(where), port, std::move(stop)), asio::use_awaitable);
    ch = co_await std::move(opening);
  }
  if (!ch) co_return std::unexpected(open_error(ch.error()));
  // The stream gets the connection's executor rather than the caller's, because the channel it
  // wraps belongs to the strand.
  co_return ssh::proto::channel_stream(std::move(*ch), ex);
}

// Kinds other than these two, a time-out among them, end up as Failed.
ForwardError forward_error(const ssh::SshError& e) {
  if (e.kind == ssh::SshErrorKind::Disconnected) return ForwardError::Disconnected;
  if (e.kind == ssh::SshErrorKind::GatewayForwardingDenied) return ForwardError::Denied;
  return ForwardError::Failed;
}

// A request's failure that is not the server's answer.
ForwardError lost_request(Connection& c, const ssh::proto::Error& e) {
  // Asked first, so that a dead connection is reported as Disconnected whatever error the request
  // itself carried.
  if (!c.alive()) return ForwardError::Disconnected;
  return forward_error(ssh::from_protocol(e));
}

// Ends the forward when its handle stops it, the tunnel stops, or the
// connection closes: the entry goes first, then the cancel request.
asio::awaitable<void> guard_forward(ForwardGuard guard, ssh::connection::PhaseCell phase, Cancel stop) {
  (void)co_await async::unless_cancelled(until_closed(std::move(phase)), std::move(stop));
  // Reached however the wait ended, and still on the strand, where live_forward spawned this task.
  co_await guard.cancel();
}

// Ties a granted forward to its clean-up: the handle and the guard task share one cancel, a child
// of the tunnel's. Stopping the tunnel therefore ends the forward, while stopping the handle ends
// this forward alone.
ForwardResult live_forward(Connection& c, ForwardGuard::Kind kind, std::string key, std::uint32_t port,
                           std::shared_ptr<ForwardQueue> queue, std::optional<std::uint16_t> bound, const Cancel& tunnel) {
  Cancel stop = tunnel.child();
  ForwardGuard guard = c.forward_guard(kind, std::move(key), port);
  asio::co_spawn(executor_of(c), guard_forward(std::move(guard), c.phase(), stop), asio::detached);
  return RemoteForwardHandle(std::move(queue), bound, std::move(stop));
}

asio::awaitable<ForwardResult> forward_tcpip(std::shared_ptr<Connection> c, std::string address, std::uint16_t port,
                                             Cancel tunnel) {
  auto table = c->forwards();
  auto queue = std::make_shared<ForwardQueue>(ssh::connection::kForwardQueueDepth);
  Bytes data;
  wire::Writer(data).string(address).u32(port);
  // Set by the hook on a grant and read after the await: bound when the queue was registered,
  // refused_port when the granted port could not be accepted.
  std::optional<std::uint32_t> bound, refused_port;
  // Runs while the reply is handled, before any later message: a channel the
  // server opens right after granting the forward finds it registered.
  ssh::proto::Client::ReplyHook hook = [&](const ssh::proto::GlobalReply& rep) {
    if (!rep.success) return;
    std::uint32_t p = 0;
    // Asked for port 0, reply data 00 00 9c 40 gives p = 40000, which is registered. Asked for
    // 8080, empty data gives p = 8080, while an answer of 9090 goes to refused_port. Asked for 0
    // with no data, p stays 0 and is refused too.
    if (rep.data.size() >= 4) p = wire::Reader(rep.data).u32();
    if (p == 0) p = port;  // a fixed port is granted without naming it
    if (p == 0 || p > 65535 || (port != 0 && p != port)) {
      refused_port = p;
      return;
    }
    table->register_tcpip(address, p, queue);
    bound = p;
  };
  auto request = c->forward_request("tcpip-forward", data, hook);
  auto reply = co_await std::move(request);
  if (!reply) {
    // Given up waiting: a grant that still comes would leave a forward nobody serves.
    if (reply.error().kind == ssh::proto::ErrorKind::Timeout && c->alive())
      asio::co_spawn(executor_of(*c), c->cancel_forward(ForwardGuard::Kind::tcpip, address, port), asio::detached);
    co_return std::unexpected(lost_request(*c, reply.error()));
  }
  if (!reply->success) co_return std::unexpected(ForwardError::Denied);
  if (!bound) {
    // Granted on a port we did not ask for: not ours to serve.
    if (refused_port && *refused_port && c->alive())
      asio::co_spawn(executor_of(*c), c->cancel_forward(ForwardGuard::Kind::tcpip, address, *refused_port),
                     asio::detached);
    co_return std::unexpected(ForwardError::Failed);
  }
  // The narrowing of *bound loses nothing, since the hook turned away ports above 65535. When port
  // 0 was asked for, this value is how the caller learns the server's choice.
  co_return live_forward(*c, ForwardGuard::Kind::tcpip, std::move(address), *bound, std::move(queue),
                         std::uint16_t(*bound), tunnel);
}

asio::awaitable<ForwardResult> forward_streamlocal(std::shared_ptr<Connection> c, std::string path, Cancel tunnel) {
  auto resolved = co_await resolve_remote_path(c, std::move(path));
  if (!resolved) co_return std::unexpected(ForwardError::Failed);
  path = std::move(*resolved);
  // With "~/" already expanded, the path has to be absolute; an empty or relative one fails here,
  // before anything is registered or a forward is requested.
  if (path.empty() || path.front() != '/') co_return std::unexpected(ForwardError::Failed);
  auto table = c->forwards();
  auto queue = std::make_shared<ForwardQueue>(ssh::connection::kForwardQueueDepth);
  // Registered before asking: the server may open a channel right after its
  // reply, and a second forward of the same path never reaches the server.
  if (!table->register_streamlocal(path, queue)) co_return std::unexpected(ForwardError::Failed);
  Bytes data;
  wire::Writer(data).string(path);
  auto request = c->forward_request("streamlocal-forward@openssh.com", data);
  auto reply = co_await std::move(request);
  if (!reply || !reply->success) {
    // The entry went in before the request, so a lost request and a denial both have to take it
    // out; left behind, it would make a later forward of the same path fail at registration.
    table->unregister_streamlocal(path);
    if (!reply) {
      // As with TCP, a grant may still arrive after a time-out, so a cancel is sent as long as the
      // connection lives.
      if (reply.error().kind == ssh::proto::ErrorKind::Timeout && c->alive())
        asio::co_spawn(executor_of(*c), c->cancel_forward(ForwardGuard::Kind::streamlocal, path, 0), asio::detached);
      co_return std::unexpected(lost_request(*c, reply.error()));
    }
    co_return std::unexpected(ForwardError::Denied);
  }
  // A socket forward has no port: 0 fills the guard's argument and the handle carries nullopt.
  co_return live_forward(*c, ForwardGuard::Kind::streamlocal, std::move(path), 0, std::move(queue), std::nullopt,
                         tunnel);
}

template <class Body>
asio::awaitable<ForwardResult> forward_on_link(std::shared_ptr<TunnelLink> link, Body body) {
  if (!co_await wait_connected(*link->status())) co_return std::unexpected(ForwardError::Disconnected);
  auto conn = link->current();
  if (!conn) co_return std::unexpected(ForwardError::Disconnected);
  auto ex = executor_of(*conn);
  // The executor is taken before this line because conn is moved from here; the body's coroutine
  // then holds the connection while it works.
  auto run = asio::co_spawn(ex, body(std::move(conn)), asio::use_awaitable);
  co_return co_await std::move(run);
}

}  // namespace

// Keeps apart the causes a SOCKS client is told about: GatewayTargetUnreachable becomes
// Unreachable, for instance, which reply_code turns into 0x05. Kinds not listed become Failed.
OpenError open_error(const ssh::SshError& e) noexcept {
  switch (e.kind) {
    case ssh::SshErrorKind::Disconnected: return OpenError::Disconnected;
    case ssh::SshErrorKind::GatewayForwardingDenied: return OpenError::Denied;
    case ssh::SshErrorKind::GatewayTargetUnreachable: return OpenError::Unreachable;
    case ssh::SshErrorKind::Timeout: return OpenError::TimedOut;
    default: return OpenError::Failed;
  }
}

asio::awaitable<StreamResult> CoreTunnelTransport::open_tcpip(std::string host, std::uint16_t port) {
  co_return co_await open_on_link(link_, false, std::move(host), port, cancel_);
}

asio::awaitable<StreamResult> CoreTunnelTransport::open_streamlocal(std::string path) {
  co_return co_await open_on_link(link_, true, std::move(path), 0, cancel_);
}

asio::awaitable<ForwardResult> CoreTunnelTransport::request_tcpip_forward(std::string address, std::uint16_t port) {
  auto tunnel = cancel_;
  // The lambda is a plain function that passes copies into forward_tcpip's by-value parameters, so
  // the coroutine refers to neither the lambda nor this object.
  auto body = [address = std::move(address), port, tunnel](std::shared_ptr<Connection> c) {
    return forward_tcpip(std::move(c), address, port, tunnel);
  };
  co_return co_await forward_on_link(link_, std::move(body));
}

asio::awaitable<ForwardResult> CoreTunnelTransport::request_streamlocal_forward(std::string path) {
  auto tunnel = cancel_;
  auto body = [path = std::move(path), tunnel](std::shared_ptr<Connection> c) {
    return forward_streamlocal(std::move(c), path, tunnel);
  };
  co_return co_await forward_on_link(link_, std::move(body));
}

// Expands a leading "~/" and returns other paths unchanged, a bare "~" included. With a home of
// "/home/u/", "~/run/a.sock" loses its first two characters and becomes "/home/u/run/a.sock". A
// home of "/" is trimmed to nothing and gives "/run/a.sock", without a doubled slash.
asio::awaitable<ssh::SshResult<std::string>> resolve_remote_path(std::shared_ptr<Connection> connection,
                                                                 std::string path) {
  if (path.size() < 2 || !path.starts_with("~/")) co_return path;
  auto home = co_await remote_home(std::move(connection));
  std::string h = CO_VALUE(home);
  while (!h.empty() && h.back() == '/') h.pop_back();
  co_return h + "/" + path.substr(2);
}

}  // namespace korvane::core::tunnel
