#pragma once
// The tunnels page's calls into the core: each runs on the core runtime
// against the open host book and answers on the UI thread.
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "common/result.h"
#include "core/tunnel/service.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}

namespace korvane::desktop::workspace::tunnels {

namespace rec = vault::records;

struct SaveCall {
  rec::Tunnel record;
  std::optional<rec::Tunnel> saved;
  bool acknowledged = false;
  // Nothing: store only. A running tunnel: restart over its connection. A
  // host: restart over a live session of that host.
  std::variant<std::monostate, std::shared_ptr<core::tunnel::RunningTunnel>, RecordId> restart;
};

class TunnelBackend {
public:
  virtual ~TunnelBackend() = default;
  virtual void list(std::function<void(Result<core::tunnel::TunnelList>)> done) = 0;
  // Over a live session of the tunnel's host.
  virtual void start(RecordId host, RecordId tunnel, bool acknowledged,
                     std::function<void(Result<core::tunnel::StartOutcome>)> done) = 0;
  virtual void save(SaveCall call, std::function<void(Result<core::tunnel::SaveOutcome>)> done) = 0;
  virtual void remove(RecordId tunnel, std::function<void(Result<void>)> done) = 0;
};

// The backend over the core's tunnel service, through the host book calls.
std::unique_ptr<TunnelBackend> core_tunnel_backend(std::shared_ptr<HostBookBackend> book);

}  // namespace korvane::desktop::workspace::tunnels
