/*
 * Runs commands and opens byte streams on a session's server over whatever connection the session
 * has when the call starts. Each public call packs its argument into an operation for
 * `on_connection`, which runs it on the connection's executor and turns SSH errors into coded
 * ones. No connection is kept between calls, so a call after a reconnect uses the new one.
 */
#include "core/services/remote_service.h"

#include <asio/this_coro.hpp>

#include "common/async/hop.h"
#include "ssh/proto/channel_stream.h"

namespace korvane::core::services {

namespace conn = ssh::connection;

namespace {

std::unexpected<CodedError> fail_ssh(const ssh::SshError& e) { return std::unexpected(CodedError::from_ssh(e)); }

// Runs `op(connection)` on the connection's executor (its channels belong
// there) and comes back to the caller's.
template <class T, class Op>
asio::awaitable<Result<T>> on_connection(const SessionRemote::CurrentConnection& current, Op op) {
  auto c = current ? current() : nullptr;
  if (!c || !c->alive()) co_return fail_ssh(ssh::SshError::of(ssh::SshErrorKind::Disconnected));
  // `op` and `c` live in this coroutine's frame until the await is done. The socket operation
  // needs that: it is a coroutine itself and reads its captured path only once it runs.
  auto r = co_await async::run_on(c->executor(), op(c));
  if (!r) co_return fail_ssh(r.error());
  co_return std::move(*r);
}

}  // namespace

asio::awaitable<Result<conn::ExecOutput>> SessionRemote::query(std::string command) {
  auto op = [command = std::move(command)](std::shared_ptr<conn::Connection> c) mutable {
    return c->query(std::move(command));
  };
  co_return co_await on_connection<conn::ExecOutput>(current_, std::move(op));
}

asio::awaitable<Result<std::unique_ptr<ssh::proto::ByteStream>>> SessionRemote::open_exec_stream(std::string command) {
  auto op = [command = std::move(command)](std::shared_ptr<conn::Connection> c) mutable {
    return c->exec_stream(std::move(command));
  };
  co_return co_await on_connection<std::unique_ptr<ssh::proto::ByteStream>>(current_, std::move(op));
}

asio::awaitable<Result<std::unique_ptr<ssh::proto::ByteStream>>> SessionRemote::open_socket_stream(std::string path) {
  auto op = [path = std::move(path)](
                std::shared_ptr<conn::Connection> c) mutable -> asio::awaitable<ssh::SshResult<std::unique_ptr<ssh::proto::ByteStream>>> {
    CO_TRY(ch, co_await c->open_direct_streamlocal(std::move(path)));
    // The stream gets the connection's executor, not the caller's, because the channel under it
    // belongs there.
    co_return ssh::proto::channel_stream(std::move(ch), c->executor());
  };
  co_return co_await on_connection<std::unique_ptr<ssh::proto::ByteStream>>(current_, std::move(op));
}

}  // namespace korvane::core::services
