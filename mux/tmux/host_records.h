#pragma once
// The manager's listing of a tmux server outside control mode: the pane
// listing and the session records built from both listings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mux/error.h"
#include "mux/records.h"
#include "mux/tmux/listing.h"

namespace korvane::mux::listing {

inline constexpr std::string_view kPaneListFormat =
    "#{session_id} #{window_id} #{pane_id} #{window_index} #{pane_index} #{window_active} #{pane_active} "
    "#{window_zoomed_flag} #{pane_dead} #{pane_dead_status} #{pane_width} #{pane_height} #{pane_program_state} "
    "#{pane_command_running} #{pane_command_status} #{q:pane_program_name} #{q:pane_current_command} "
    "#{q:window_name} #{q:pane_title} #{q:pane_current_path}";

std::optional<std::string> list_panes_command(std::string_view tmux_path, std::optional<std::string_view> socket);

struct PaneListing {
  std::vector<PaneRow> rows;
  // Rows that did not read (a name or path with a line feed splits its row):
  // skipped, and a listing with any never removes a pane.
  std::size_t bad_rows = 0;
};
// The finished pane listing command; no server is no rows, like the session listing.
MuxResult<PaneListing> parse_pane_listing(bool exited, std::int32_t exit_code, std::string_view out,
                                          std::string_view err);

// One tmux record per session row with a socket path, its windows and panes
// from the pane rows of that session.
std::vector<RemoteSession> tmux_records(const std::vector<tmux::SessionRow>& sessions, const std::vector<PaneRow>& panes,
                                        std::string_view host_id, std::int64_t now_ms, std::string_view device_id);

}  // namespace korvane::mux::listing
