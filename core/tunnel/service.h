#pragma once
// The core calls behind the tunnels page: the saved list, starting a saved
// tunnel over a live session (asking for the user's consent first when it
// listens beyond this computer), saving an edited one with the restart it
// needs, and deleting one, which stops what runs of it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/tunnel/runtime.h"

namespace korvane::core::hostbook {
class HostBook;
}
namespace korvane::core::session {
class SessionService;
}

namespace korvane::core::tunnel {

namespace rec = vault::records;

struct TunnelList {
  std::vector<rec::Tunnel> tunnels;  // not deleted, readable, sorted by name
  std::optional<RecordId> device_id;  // this device
};

// The list's order: by name, then by id; a page that adds or renames a tunnel keeps it.
void sort_by_name(std::vector<rec::Tunnel>& tunnels);

using StartOutcome = std::variant<std::shared_ptr<RunningTunnel>, TunnelStartError>;

struct SaveRequest {
  rec::Tunnel record;
  // The stored tunnel as the editor opened it; none for a new one. The store
  // is refused ("already_exists") when the vault holds anything else by now.
  std::optional<rec::Tunnel> saved;
  bool acknowledged = false;
  // Nothing: store only. A running tunnel: restart over its session. A
  // session id: restart over that session (the tunnel moved to its host).
  std::variant<std::monostate, std::shared_ptr<RunningTunnel>, RecordId> restart;
};
struct Saved {
  rec::Tunnel stored;
  std::shared_ptr<RunningTunnel> started;  // the restarted instance, when there was a restart
  std::optional<CodedError> after;          // stored, but the restart could not run
};
using SaveOutcome = std::variant<Saved, TunnelStartError>;

// Whether starting the tunnel needs the user's consent first.
bool needs_acknowledgement(const rec::Tunnel& t);

class TunnelService {
public:
  TunnelService(std::shared_ptr<session::SessionService> sessions, asio::any_io_executor executor)
      : sessions_(std::move(sessions)), executor_(std::move(executor)) {}

  asio::awaitable<Result<TunnelList>> list(hostbook::HostBook& book);
  asio::awaitable<Result<StartOutcome>> start(hostbook::HostBook& book, RecordId session, RecordId tunnel,
                                              bool acknowledged);
  asio::awaitable<Result<SaveOutcome>> save(hostbook::HostBook& book, SaveRequest request);
  // Deletes the record, then stops every running instance of it.
  asio::awaitable<Result<void>> remove(hostbook::HostBook& book, RecordId tunnel);

  // A live session of the host that can carry tunnels (a remote one that is
  // not closing); none when the host has no such session.
  std::optional<RecordId> session_of_host(const RecordId& host) const;

  TunnelRuntime& runtime() { return runtime_; }

private:
  std::shared_ptr<session::TransportWatch> transports_of(const RecordId& session) const;
  asio::awaitable<Result<std::optional<TunnelStartError>>> acknowledge(hostbook::HostBook& book, const rec::Tunnel& t,
                                                                       bool acknowledged);

  std::shared_ptr<session::SessionService> sessions_;
  asio::any_io_executor executor_;
  TunnelRuntime runtime_;
};

}  // namespace korvane::core::tunnel
