#pragma once
// The format strings the control client asks tmux for, and the readers of their answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mux/records.h"

namespace korvane::mux::tmux::control {

inline constexpr std::string_view kSessionFormat =
    "#{version} #{pid} #{client_name} #{client_pid} #{session_id} #{session_created} #{q:socket_path} "
    "#{q:session_name}";
inline constexpr std::string_view kWindowFormat =
    "#{window_id} #{window_index} #{window_active} #{window_zoomed_flag} #{window_layout} "
    "#{window_visible_layout} #{window_raw_flags} #{q:window_name}";
// A process's name and directory are the pane's own doing and may hold a line
// feed ("exec -a $'x\n%end ...'", a directory named so): tmux's #{q:} leaves
// it, and a line that looked like a block end or a notification could close
// the answer early. So tmux replaces every control character of these two
// fields with "?" (the name's spaces too; the path is the last field, which
// keeps the rest of the line).
inline constexpr std::string_view kPaneFormat =
    "#{window_id} #{pane_id} #{pane_index} #{pane_active} #{pane_dead} #{pane_dead_status} #{pane_width} "
    "#{pane_height} #{pane_floating_flag} #{s/[\001-\040\177]/?/:pane_current_command} #{q:pane_title} "
    "#{s/[\001-\037\177]/?/:pane_current_path}";
inline constexpr std::string_view kPaneStatusFormat =
    "#{pane_id} #{pane_dead} #{pane_dead_status} #{pane_in_mode} #{pane_program_state} #{pane_command_running} "
    "#{pane_command_status} #{s/[\001-\037\177]/?/:pane_current_command}";
// Only numbers and flags: a subscription value is written raw, so text in it
// (a program named "x\n%exit") could end the client. Text comes through the
// block-framed status poll.
inline constexpr std::string_view kStatusSubscription =
    "korvane:%*:#{pane_dead} #{pane_dead_status} #{pane_in_mode} #{pane_command_running} #{pane_command_status}";

struct PaneStatus {
  bool dead = false;
  std::optional<std::int32_t> dead_status;
  bool in_mode = false;
  std::optional<std::string> program_state;
  std::optional<bool> command_running;
  std::optional<std::int32_t> command_status;
  std::optional<std::string> current_command;
  bool operator==(const PaneStatus&) const = default;
};

struct PaneFields {
  std::string window;
  PaneInfo pane;
};
// One line of the pane format; nothing when it does not parse.
std::optional<PaneFields> apply_pane_fields(std::string_view line);
// One line of the pane status format: the pane id and its status.
std::optional<std::pair<std::string, PaneStatus>> pane_status_line(std::string_view line);
// The numeric subscription value, merged into the text fields of `base`.
std::optional<PaneStatus> subscription_status(std::string_view value, const PaneStatus& base);

}  // namespace korvane::mux::tmux::control
