#include "core/session/ssh_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/hop.h"
#include "ssh/connection/connection.h"
#include "ssh/proto/channel_stream.h"

namespace korvane::core::session {
namespace {

using mux::TransportError;
using mux::TransportFailure;
using ssh::SshErrorKind;

asio::awaitable<mux::TransportResult<mux::QueryOutput>> query_on_strand(
    std::shared_ptr<ssh::connection::Connection> conn, mux::QueryRequest request) {
  auto r = co_await conn->query(std::move(request.command), request.limit, request.max_bytes,
                                std::move(request.input), request.read_to_exit);
  if (!r) co_return std::unexpected(transport_failure(r.error(), TransportRoad::command));
  co_return mux::QueryOutput{std::move(r->out), std::move(r->err), r->status, r->truncated};
}

}  // namespace

TransportFailure transport_failure(const ssh::SshError& error, TransportRoad road) {
  TransportFailure f{.detail = std::string(ssh::kind_name(error.kind))};
  switch (error.kind) {
    case SshErrorKind::Transport:
    case SshErrorKind::Disconnected: f.kind = TransportError::Disconnected; break;
    case SshErrorKind::GatewayForwardingDenied:
    case SshErrorKind::GatewayBusy: f.kind = TransportError::Denied; break;
    case SshErrorKind::GatewayTargetUnreachable:
      f.kind = road == TransportRoad::unix_socket ? TransportError::Denied : TransportError::Other;
      f.target_unreachable = road == TransportRoad::unix_socket;
      break;
    case SshErrorKind::Timeout: f.kind = TransportError::Timeout; break;
    default: f.kind = TransportError::Other; break;
  }
  return f;
}

SshTransport::SshTransport(std::shared_ptr<ssh::connection::Connection> connection)
    : connection_(std::move(connection)) {}

asio::awaitable<mux::TransportResult<mux::QueryOutput>> SshTransport::query(mux::QueryRequest request) {
  auto conn = connection_;
  auto running = asio::co_spawn(conn->executor(), query_on_strand(conn, std::move(request)), asio::use_awaitable);
  co_return co_await std::move(running);
}

asio::awaitable<mux::TransportResult<mux::ExecChannel>> SshTransport::open_exec(std::string command,
                                                                                 std::size_t keep_error) {
  auto conn = connection_;
  auto ex = conn->executor();
  auto opening = asio::co_spawn(ex, conn->exec_stream_keeping_error(std::move(command), keep_error),
                                asio::use_awaitable);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(transport_failure(opened.error(), TransportRoad::command));
  auto channel = std::move(opened->channel);
  // The channel keeps its error text on the connection's strand.
  auto error_text = [channel, ex]() -> asio::awaitable<std::string> {
    auto back = co_await asio::this_coro::executor;
    co_await async::hop_to(ex);
    std::string text = channel->standard_error();
    co_await async::hop_to(back);
    co_return text;
  };
  co_return mux::ExecChannel{std::move(opened->io), std::move(error_text)};
}

asio::awaitable<mux::TransportResult<std::unique_ptr<ByteStream>>> SshTransport::open_unix(
    std::string path) {
  auto conn = connection_;
  auto ex = conn->executor();
  auto opening = asio::co_spawn(ex, conn->open_direct_streamlocal(std::move(path)), asio::use_awaitable);
  auto ch = co_await std::move(opening);
  if (!ch) co_return std::unexpected(transport_failure(ch.error(), TransportRoad::unix_socket));
  co_return ssh::proto::channel_stream(std::move(*ch), ex);
}

}  // namespace korvane::core::session
