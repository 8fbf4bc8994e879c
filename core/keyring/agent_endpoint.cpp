#include "core/keyring/agent_endpoint.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <mutex>

#include "common/async/cancel_wait.h"
#include "core/hostbook/host_book.h"
#include "vault/ops/settings_ops.h"
#include "platform-desktop/agent/peer_server.h"
#include "platform-desktop/agent/private_socket.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::core::keyring {
namespace {

struct Active {
  std::mutex m;
  std::optional<std::filesystem::path> path;
};
Active& active() {
  static Active a;
  return a;
}

asio::awaitable<void> serve_peer(std::shared_ptr<ssh::proto::ByteStream> stream,
                                 std::shared_ptr<ssh::AgentKeySource> source, ssh::agent::AgentPeer peer,
                                 ssh::agent::ServeOptions options, Cancel stop) {
  auto serving = ssh::agent::serve(*stream, std::move(source), std::move(peer), std::move(options));
  auto racing = async::unless_cancelled(std::move(serving), std::move(stop));
  (void)co_await std::move(racing);
  stream->close();
}

}  // namespace

std::optional<std::filesystem::path> serving_agent_path() {
  std::lock_guard l(active().m);
  return active().path;
}

asio::awaitable<void> run_agent_endpoint(std::shared_ptr<ssh::AgentKeySource> source,
                                         std::function<void(EndpointReport)> report, Cancel cancel,
                                         EndpointOptions options) {
  auto path = options.path ? options.path : agent::socket_path();
  if (!path) {
    report({EndpointReport::Kind::no_path, {}});
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  std::optional<agent::PrivateSocket> socket;
  {
    std::unique_lock l(active().m);
    if (auto serving = active().path) {
      // A second bind would find our own live socket and fail: the one that
      // serves already is the endpoint.
      l.unlock();
      report({EndpointReport::Kind::bound, serving->string()});
      auto waiting = async::cancelled_quietly(std::move(cancel));
      co_await std::move(waiting);
      co_return;
    }
    auto bound = agent::bind_socket(ex, *path);
    if (!bound) {
      l.unlock();
      report({EndpointReport::Kind::failed, bound.error().message()});
      co_return;
    }
    socket.emplace(std::move(*bound));
    active().path = *path;
  }
  report({EndpointReport::Kind::bound, path->string()});
  const Cancel connections = cancel.child();
  while (!cancel.is_cancelled()) {
    auto accepting = agent::accept_peer(*socket);
    auto racing = async::unless_cancelled(std::move(accepting), cancel);
    auto peer = co_await std::move(racing);
    if (!peer || !*peer) break;  // cancelled, or the listener failed
    auto stream = std::shared_ptr<ssh::proto::ByteStream>(
        ssh::proto::unix_stream_from_fd(ex, (*peer)->stream.release()));
    // The program as the peer check named it; none known reads as an empty label.
    ssh::agent::AgentPeer who{"", 22, (*peer)->label.empty() ? std::nullopt : std::optional((*peer)->label)};
    // What the program dialled names the sign-in it asks for: another
    // address of the same server key would name another host or port.
    who.server = [pid = (*peer)->pid] { return agent::peer_server(pid).value_or(std::string()); };
    asio::co_spawn(ex, serve_peer(std::move(stream), source, std::move(who), options.serve, connections.child()),
                   asio::detached);
  }
  connections.cancel();
  {
    std::lock_guard l(active().m);
    active().path.reset();
  }
  socket.reset();
}

asio::awaitable<Result<void>> set_agent_enabled(hostbook::HostBook& book, bool enabled) {
  auto op = [enabled](vault::storage::Storage& s) -> vault::VaultResult<void> {
    auto settings = TRY(vault::ops::settings::load_local(s));
    settings.agent_enabled = enabled;
    return vault::ops::settings::update_local(s, settings);
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::keyring
