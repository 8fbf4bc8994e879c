/*
 * Carries a session's shells, keepalive probes and file transfer streams over one shared SSH
 * connection. A dialer connects and signs in a chain of hops afresh at each call and wraps the
 * resulting connection in a transport; the connection can be taken out of the transport again by
 * callers that need it directly. The sign-in step is a callable that collects its parameters
 * whenever it runs, so it can serve repeated dials. Failures come back as error results through
 * each layer.
 */
#include "core/session/connection_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/strand.h"

#include "core/session/proto_transport.h"
#include "core/session/session.h"
#include "ssh/proto/channel.h"
#include "ssh/proto/channel_stream.h"

namespace korvane::core::session {
namespace {

using ssh::connection::Connection;

// Shares ownership of the connection. The methods that wait copy `conn_` into a local or pass it
// to a task first and use no member after the wait, so a pending call keeps the connection alive
// by itself.
class ConnectionTransport final : public SessionTransport {
public:
  explicit ConnectionTransport(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}

  asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_shell(std::optional<std::string> command,
                                                                                      term::GridSize size,
                                                                                      Cancel cancel) override {
    using R = Expected<std::shared_ptr<ShellChannel>, ssh::SshError>;
    auto request = request_for(size);
    request.command = std::move(command);
    auto opening = open(std::move(request), std::move(cancel));
    CO_TRY(opened, co_await std::move(opening));
    co_return R(proto_shell_channel(std::move(opened.channel)));
  }

  asio::awaitable<Expected<ShellInDirectory, ssh::SshError>> open_shell_in(std::string directory, term::GridSize size,
                                                                           Cancel cancel) override {
    auto request = request_for(size);
    request.directory = std::move(directory);
    auto opening = open(std::move(request), std::move(cancel));
    CO_TRY(opened, co_await std::move(opening));
    // Not reaching the directory is no error: the shell is handed over all the same, and the flag
    // tells the caller whether it started where it was asked to.
    const bool in_directory = opened.directory == ssh::connection::ShellDirOutcome::InDirectory;
    co_return ShellInDirectory{proto_shell_channel(std::move(opened.channel)), in_directory};
  }

  asio::awaitable<Expected<std::chrono::nanoseconds, ssh::SshError>> keepalive(Cancel) override {
    auto keep = conn_;
    CO_TRY(r, co_await keep->keepalive_probe());
    // The interface speaks nanoseconds, so the probe's round trip is converted whatever unit it
    // was measured in.
    co_return std::chrono::duration_cast<std::chrono::nanoseconds>(r.round_trip);
  }

  bool alive() const override { return conn_->alive(); }
  const std::shared_ptr<Connection>& connection() const { return conn_; }

  asio::awaitable<Expected<std::unique_ptr<ssh::proto::ByteStream>, ssh::SshError>> open_sftp(Cancel) override {
    auto keep = conn_;
    // On the connection's own strand: the caller (a page's core call) runs on
    // a strand of its own, and the connection's state is touched only on its.
    auto ch = co_await asio::co_spawn(keep->executor(), keep->open_sftp(), asio::use_awaitable);
    // The stream gets the connection's executor too, so that its later reads and writes keep to
    // the same strand as the open.
    co_return ssh::proto::channel_stream(CO_VALUE(ch), keep->executor());
  }
  std::optional<std::array<std::uint8_t, 32>> transfer_peer() const override {
    return ssh::connection::transfer_peer_id(*conn_);
  }
  ssh::connection::PhaseCell phase() const override { return conn_->phase(); }

  void close() override {
    // Repeated calls do nothing, so only one closing task is started. The flag is a plain bool
    // without a lock, so calls must not overlap. `conn_` stays set, and alive() and phase() can
    // still be asked afterwards.
    if (closing_) return;
    closing_ = true;
    // The clean close is asynchronous; the task keeps the connection alive until it ends.
    asio::co_spawn(conn_->executor(), Session::close_connection(conn_), asio::detached);
  }

private:
  // A pseudo-terminal of `size`, its pixels from the cell size.
  static ssh::connection::TerminalRequest request_for(term::GridSize size) {
    // 100 columns of cells 9 pixels wide give a width of 900, and 30 rows of height 17 give 510. A
    // cell size of 0 gives 0 pixels, which SSH takes as not specified.
    return {.cols = size.cols,
            .rows = size.rows,
            .width_px = std::uint32_t(size.cols) * size.cell_width,
            .height_px = std::uint32_t(size.rows) * size.cell_height};
  }

  // Both ways of opening a shell end here, so cancelling works the same for each.
  asio::awaitable<Expected<ssh::connection::OpenedShell, ssh::SshError>> open(ssh::connection::TerminalRequest request,
                                                                              Cancel cancel) {
    auto keep = conn_;
    auto opening = keep->open_shell(std::move(request));
    auto opened = co_await async::unless_cancelled(std::move(opening), cancel);
    // Two layers come back. The outer one is empty when the cancel came first and is turned into a
    // Cancelled error; the inner one is the connection's own result, whose error is passed on
    // unchanged below.
    if (!opened) co_return std::unexpected(ssh::SshError::of(ssh::SshErrorKind::Cancelled));
    co_return CO_VALUE(*opened);
  }

  std::shared_ptr<Connection> conn_;
  bool closing_ = false;
};

}  // namespace

std::shared_ptr<SessionTransport> connection_transport(std::shared_ptr<Connection> connection) {
  return std::make_shared<ConnectionTransport>(std::move(connection));
}

// The cast gives null for another kind of transport and for an empty pointer, so both return no
// connection. A connection that is found is shared and may outlive the transport.
std::shared_ptr<Connection> connection_of(const std::shared_ptr<SessionTransport>& transport) {
  auto* c = dynamic_cast<const ConnectionTransport*>(transport.get());
  return c ? c->connection() : nullptr;
}

ssh::connection::SignIn gathered_sign_in(GatherAuthParams params, ssh::auth::SignInUser user, bool non_interactive,
                                         AgentUse agent, std::function<void(ssh::auth::AuthOutcome&)> signed_in) {
  // The coroutine reads these captures after its waits, so the returned callable must stay alive
  // until the sign-in it started has ended.
  return [params = std::move(params), user = std::move(user), non_interactive, agent = std::move(agent),
          signed_in = std::move(signed_in)](ssh::proto::Transport& t,
                                            const ssh::connection::SignInContext& ctx) -> asio::awaitable<ssh::SshResult<void>> {
    ssh::auth::SignInTarget target;
    // Host, port and user come from the context of the hop being signed in, not from the captures,
    // so one step can be used for different hops.
    target.host = ctx.host;
    target.port = ctx.port;
    target.user = ctx.user;
    target.transport = &t;
    target.use_agent = agent.use_agent;
    target.agent_socket = agent.socket;
    target.forwarding = agent.forwarding;
    target.agent_key = agent.only_key;
    // Gathered before anything is tried with the server: an error here, such as a passphrase not
    // given, returns at once and ssh::auth::run is not started.
    auto gathering = params(ctx);
    CO_TRY(p, co_await std::move(gathering));
    CO_TRY(r, co_await ssh::auth::run(std::move(p), target, user, non_interactive));
    // Reached only after a successful sign-in. The callback may be empty, and it is the only way
    // to the outcome, since the step itself returns plain success.
    if (signed_in) signed_in(r);
    co_return ssh::SshResult<void>{};
  };
}

Dialer connection_dialer(std::vector<ssh::connection::HopTarget> hops, ssh::connection::ConnectServices services) {
  return [hops = std::move(hops), services = std::move(services)](
             Cancel cancel) -> asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>> {
    // The captured hops and services are passed without moving them out, so the same dialer can be
    // called again for a reconnect.
    CO_TRY(c, co_await ssh::connection::connect_chain(hops, services, cancel));
    co_return connection_transport(std::move(c));
  };
}

asio::awaitable<ssh::SshResult<std::shared_ptr<Connection>>> connect_hops(std::vector<DialHop> hops, Cancel cancel) {
  // Every hop's connection and the channels between them live on one
  // strand: the caller's when it runs on one.
  auto strand = async::make_strand(co_await asio::this_coro::executor);
  // The whole chain runs on the strand, while the caller continues on its own executor once the
  // result is there.
  auto run = asio::co_spawn(strand, ssh::connection::connect_chain(std::move(hops), std::move(cancel)), asio::use_awaitable);
  co_return co_await std::move(run);
}

Dialer connection_dialer(std::vector<DialHop> hops) {
  return [hops = std::move(hops)](Cancel cancel) -> asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>> {
    // The hops are copied for each dial. The captured list has to stay complete, because
    // connect_hops consumes the one it is given.
    auto step = connect_hops(hops, std::move(cancel));
    CO_TRY(c, co_await std::move(step));
    co_return connection_transport(std::move(c));
  };
}

}  // namespace korvane::core::session
