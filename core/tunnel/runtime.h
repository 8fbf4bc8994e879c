#pragma once
// Running tunnels: a start binds the listener or asks for the remote
// forward, then the tunnel runs over its session's connection, follows the
// session through reconnects and reports its state, until it is stopped,
// its session ends or the server no longer forwards.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/record_id.h"
#include "common/result.h"
#include "core/session/remote_session.h"
#include "core/tunnel/admission.h"
#include "core/tunnel/start_error.h"
#include "core/tunnel/status.h"
#include "vault/records/host.h"

namespace korvane::core::tunnel {

namespace detail {
struct Instance;
}

// The handle on one running tunnel. Its last holder stops the tunnel when it
// lets go, so a start whose answer nobody takes leaves nothing listening.
class RunningTunnel {
public:
  explicit RunningTunnel(std::shared_ptr<detail::Instance> instance) : inst_(std::move(instance)) {}
  RunningTunnel(const RunningTunnel&) = delete;
  RunningTunnel& operator=(const RunningTunnel&) = delete;
  ~RunningTunnel();

  const vault::records::Tunnel& tunnel() const;
  const RecordId& id() const { return tunnel().id; }
  // A reader of the state cell.
  StatusReceiver status() const;
  // The state with the counters as they are now.
  TunnelStatus snapshot() const;
  const std::shared_ptr<TunnelStats>& stats() const;
  // Ends the tunnel: listeners close, forwards are cancelled, relays end.
  void stop();

private:
  std::shared_ptr<detail::Instance> inst_;
};

struct StartRequest {
  vault::records::Tunnel tunnel;
  // The connections of the session the tunnel rides on.
  std::shared_ptr<session::TransportWatch> session;
  asio::any_io_executor executor;
};

asio::awaitable<Expected<std::shared_ptr<RunningTunnel>, TunnelStartError>> start(StartRequest request);

// The running tunnels of the process, by tunnel. It does not keep them
// alive: their handles do.
class TunnelRuntime {
public:
  void add(const std::shared_ptr<RunningTunnel>& tunnel);
  // The running tunnel of that id, taken out of the runtime; none when none runs.
  std::shared_ptr<RunningTunnel> take(const RecordId& id);
  // Stops every instance of the tunnel (a restart briefly has two).
  void stop(const RecordId& id);
  void stop_all();
  std::vector<std::shared_ptr<RunningTunnel>> running() const;

private:
  void prune();
  mutable std::mutex mu_;
  std::unordered_multimap<RecordId, std::weak_ptr<RunningTunnel>> by_id_;
};

}  // namespace korvane::core::tunnel
