#pragma once
// What this device remembers about the multiplexers of each host ("mux.json"):
// the last discovery, the tmux clients it started, the last attached key, and
// two device-wide choices. Never synchronised.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mux/records.h"
#include "mux/records_json.h"

namespace korvane::mux {

inline constexpr std::int64_t kLocalStateMaxAgeMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kMaxOwnClients = 32;

struct TmuxFound {
  std::string path;
  std::optional<std::string> client_version, server_version;
  std::optional<bool> control_capable;
  bool operator==(const TmuxFound&) const = default;
};
struct HerdrTuiFound {
  std::string path;
  std::optional<std::string> version;
  std::vector<std::string> sockets;
  std::optional<std::uint32_t> protocol;
  std::vector<std::string> methods;
  bool operator==(const HerdrTuiFound&) const = default;
};
struct HerdrCoreFound {
  std::string path;
  std::optional<std::string> version;
  bool running = false;
  bool operator==(const HerdrCoreFound&) const = default;
};
struct MuxDiscovery {
  std::string host_id;  // canonical record id
  std::int64_t at = 0;
  bool partial = false, unsupported = false;
  std::optional<TmuxFound> tmux;
  std::optional<HerdrTuiFound> herdr_tui;
  std::optional<HerdrCoreFound> herdr_core;
  std::vector<RemoteSession> sessions;
  bool operator==(const MuxDiscovery&) const = default;
};
struct HostLocal {
  std::optional<MuxDiscovery> discovery;
  std::optional<std::string> last_attached_key;
  std::vector<OwnClient> own_clients;
  bool agent_hint_shown = false;
  bool empty() const { return !discovery && !last_attached_key && own_clients.empty() && !agent_hint_shown; }
  bool operator==(const HostLocal&) const = default;
};

struct LocalState {
  std::map<std::string, HostLocal> hosts;  // by canonical id text: the order of the ids' bytes
  std::set<std::string> notify_on_done;
  bool agent_hint_off = false;
  bool operator==(const LocalState&) const = default;

  std::string to_json() const;
  // Never fails: a text that cannot be used in any way is the empty state.
  static LocalState from_json(std::string_view text);
  // Drops discoveries and own clients older than 30 days, then empty hosts.
  void prune(std::int64_t now_ms);
  // Records a client this device started; false when it was already there.
  // At most 32 per host, the oldest going first.
  bool add_own_client(const std::string& host_id, const OwnClient& client, std::int64_t now_ms);
};

}  // namespace korvane::mux

namespace korvane::mux::json_form {
void write(std::string& out, const OwnClient& c);
void write(std::string& out, const MuxDiscovery& d);
ReadResult<LocalState> read_local_state(std::string_view text);
}  // namespace korvane::mux::json_form
