#pragma once
// Plain tmux commands run outside control mode, and their answers: the
// session listing, the pane listing rows, session targets and probes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mux/error.h"
#include "mux/records.h"

namespace korvane::mux::tmux {

inline constexpr std::string_view kSessionFormat =
    "#{session_id} #{session_created} #{session_attached} #{session_windows} #{session_activity} #{pid} "
    "#{version} #{q:socket_path} #{q:session_name}";

struct SessionRow {
  std::string version;
  std::string socket_path;
  std::string name;
  std::int64_t created = 0;
  std::int64_t activity_ms = 0;
  std::uint32_t id = 0;
  std::uint32_t attached = 0;
  std::uint32_t windows = 0;
  std::uint32_t pid = 0;
  bool operator==(const SessionRow&) const = default;
};

// "tmux:{created}:${id}@{socket}"; none for an empty socket path.
std::optional<std::string> session_key(const SessionRow& row);
std::optional<std::string> session_key(std::int64_t created, std::uint32_t id, std::string_view socket);
struct SessionKeyParts {
  std::int64_t created = 0;
  std::uint32_t id = 0;
  std::string socket;
  bool operator==(const SessionKeyParts&) const = default;
};
// The parts of a key as session_key forms it; none for any other text
// (a second "$", no digits, an empty socket).
std::optional<SessionKeyParts> parse_session_key(std::string_view key);

namespace listing {
std::optional<std::string> list_sessions_command(std::string_view tmux_path, std::optional<std::string_view> socket);
std::optional<std::string> new_session_command(std::string_view tmux_path, std::optional<std::string_view> socket);
}  // namespace listing

// What a host answered to a session listing command.
struct SessionTarget {
  std::string attach_prefix;
  std::string probe_command;
  std::string expected_prefix;
  std::string attach_command;
  std::string session_key;
  std::uint32_t server_pid = 0;
  // Re-attach to window w, pane p when the probe still lists them.
  std::string attach_command_for(std::uint32_t w, std::uint32_t p,
                                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& live) const;
};
struct SessionFacts {
  std::string socket_path;
  std::uint64_t created = 0;
  std::uint32_t id = 0;
  std::uint32_t server_pid = 0;
};
std::optional<SessionTarget> session_target(std::string_view tmux_path, std::optional<std::string_view> socket,
                                            const SessionFacts& facts);

struct ProbeAnswer {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  bool has_active = false;
  std::uint32_t active_window = 0, active_pane = 0;
};

}  // namespace korvane::mux::tmux

namespace korvane::mux::tmux::parser {
std::optional<ProbeAnswer> query_answer(const SessionTarget& target, std::string_view answer);
}

namespace korvane::mux::listing {

// What a finished listing command's exit says: true when its output is to be
// read, false when no server runs (no rows), or "session listing failed".
MuxResult<bool> listing_has_output(bool exited, std::int32_t exit_code, std::string_view out, std::string_view err);

// The finished listing command: rows, or "session listing failed" /
// "unexpected multiplexer output: invalid session listing". No server is no rows.
MuxResult<std::vector<tmux::SessionRow>> parse_lines(bool exited, std::int32_t exit_code, std::string_view out,
                                                     std::string_view err);

// One row of the pane listing of the manager.
struct PaneRow {
  std::string session_id, window_id, pane_id;
  std::uint32_t window_index = 0, pane_index = 0;
  bool window_active = false, pane_active = false, window_zoomed = false, pane_dead = false;
  std::optional<std::int32_t> dead_status;
  std::uint16_t width = 0, height = 0;
  std::optional<std::string> program_state;
  std::optional<bool> command_running;
  std::optional<std::int32_t> command_status;
  std::optional<std::string> program_name, current_command;
  std::string window_name, title;
  std::optional<std::string> current_path;
};
std::optional<PaneRow> parse_row(std::string_view line);

}  // namespace korvane::mux::listing

namespace korvane::mux::discovery {
// The first "N.N.N" in a version line.
std::optional<std::string> parse_version(std::string_view line);
}

namespace korvane::mux::mux_hub {
// The sessions-view record of a session attached here through control mode.
struct LayoutSnapshot {
  std::string session_name;
  std::vector<WindowInfo> windows;
  std::uint64_t created = 0;
  std::uint32_t attached_clients = 0;
};
RemoteSession live_session_record(std::string_view id, std::string_view key, std::string_view scope,
                                  const LayoutSnapshot& snapshot);
}  // namespace korvane::mux::mux_hub
