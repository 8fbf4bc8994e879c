#pragma once
// The JSON messages of herdr's socket interface: the request line, the answer
// envelope, the keep-alive answer, the method list, the session snapshot, the
// pane object of pane events and a pane's text. Readers never fail loudly:
// a message of the wrong shape gives nothing (or Invalid), and the caller
// decides what to report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mux/records.h"

namespace korvane::mux::herdr::protocol {

using Json = nlohmann::ordered_json;

// Answer lines and events are read up to this length (their line feed aside).
inline constexpr std::size_t kMaxLine = 0x800000;

// 1 to 64 bytes of ASCII letters, digits, "-", ":" and "_".
bool identifier_ok(std::string_view id) noexcept;

struct Event {
  std::string name;  // dots replaced by "_"
  Json data;
};
struct Result {
  std::string id;
  Json result;
};
struct Error {
  std::string id;
  std::string code;
  std::string message;  // cleaned, at most 500 characters
};
struct Invalid {};
using Envelope = std::variant<Event, Result, Error, Invalid>;

// `line` without its line feed.
Envelope parse_envelope(std::string_view line);

// {"id":..,"method":..,"params":..} and a line feed.
std::string request_line(std::string_view id, std::string_view method, const Json& params);

struct ServerInfo {
  std::string version;
  std::uint32_t protocol = 0;
  bool operator==(const ServerInfo&) const = default;
};
std::optional<ServerInfo> parse_pong(const Json& value);

// Sorted, distinct method names of "{} api schema --json".
std::vector<std::string> schema_methods(const Json& value);

struct PaneEvent {
  std::string pane_id, workspace_id;
  std::optional<std::string> agent, title;
  AgentState state = AgentState::unknown;
  bool operator==(const PaneEvent&) const = default;
};
std::optional<PaneEvent> parse_pane(const Json& value);

// "read" -> "text" of a "pane.read" answer, unchanged.
std::optional<std::string> read_text(const Json& value);

struct SnapWorkspace {
  std::string workspace_id, label, active_tab_id;
  std::uint32_t number = 0;
  bool focused = false;
  bool operator==(const SnapWorkspace&) const = default;
};
struct SnapTab {
  std::string tab_id, workspace_id, label;
  std::uint32_t number = 0;
  bool focused = false;
  bool operator==(const SnapTab&) const = default;
};
struct SnapPane {
  std::string pane_id, terminal_id, workspace_id, tab_id;
  std::optional<std::string> agent, title, cwd;
  bool focused = false;
  AgentState state = AgentState::unknown;
  bool operator==(const SnapPane&) const = default;
};
struct SnapAgent {
  std::string pane_id, workspace_id, agent, name;
  std::optional<std::string> title;
  AgentState state = AgentState::unknown;
  bool operator==(const SnapAgent&) const = default;
};
struct PaneRect {
  std::string pane_id;
  std::uint16_t width = 0, height = 0;
  bool operator==(const PaneRect&) const = default;
};
struct Snapshot {
  std::vector<SnapWorkspace> workspaces;
  std::vector<SnapTab> tabs;
  std::vector<SnapPane> panes;
  std::vector<SnapAgent> agents;
  std::vector<PaneRect> pane_sizes;
  std::vector<std::string> zoomed_tabs;
  std::optional<std::string> version;
  std::optional<std::uint32_t> protocol;
  std::uint32_t skipped = 0;
  bool operator==(const Snapshot&) const = default;
};
// The answer of "session.snapshot" ({"snapshot":..}, {"result":{"snapshot":..}}
// or the bare snapshot the command line prints).
std::optional<Snapshot> parse_snapshot(const Json& value);
// The same from JSON text, read in one pass over its bytes; nothing when it
// is not JSON (as the value reader holds it) or not a snapshot.
std::optional<Snapshot> parse_snapshot_text(std::string_view text);

// One agent of a snapshot as the manager gets it.
struct AgentEntry {
  std::string session_key;
  std::string pane_id;
  AgentInfo agent;
};
struct SnapshotRecords {
  std::vector<RemoteSession> sessions;
  std::vector<AgentEntry> agents;
};
// One session per workspace (key "herdr:{workspace}@{socket}") and one entry per agent.
SnapshotRecords snapshot_records(const Snapshot& snap, std::string_view host_id, std::string_view device_id,
                                 std::int64_t last_seen, std::string_view socket);

// The agent kind of a herdr agent text ("claude", "codex", ...).
AgentKind agent_kind(std::string_view agent) noexcept;

}  // namespace korvane::mux::herdr::protocol
