/*
 * Ties the format that asks tmux for a pane's state to the struct its answer fills, and to the
 * functions that turn that struct and captured lines into terminal output.
 */
#pragma once
// A pane's state answer and the replay that redraws it in a local terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mux::tmux::restore {

// parse_state reads the answer by position, so a field added or moved here must change its indexes
// and its count of 21. The tab list stays last, where it may be empty.
inline constexpr std::string_view kPaneStateFormat =
    "#{pane_width} #{pane_height} #{history_size} #{alternate_on} #{cursor_x} #{cursor_y} #{cursor_flag} "
    "#{insert_flag} #{keypad_cursor_flag} #{keypad_flag} #{wrap_flag} #{origin_flag} #{mouse_standard_flag} "
    "#{mouse_button_flag} #{mouse_all_flag} #{mouse_sgr_flag} #{bracket_paste_flag} #{scroll_region_upper} "
    "#{scroll_region_lower} #{pane_in_mode} #{pane_tabs}";

struct PaneState {
  std::uint16_t width = 0, height = 0;
  std::uint32_t history_size = 0;
  bool alternate_on = false;
  // Counted from 0; replay adds 1.
  std::uint16_t cursor_x = 0, cursor_y = 0;
  bool cursor_flag = false, insert_flag = false, keypad_cursor_flag = false, keypad_flag = false;
  bool wrap_flag = false, origin_flag = false;
  bool mouse_standard = false, mouse_button = false, mouse_all = false, mouse_sgr = false, bracket_paste = false;
  std::uint16_t scroll_upper = 0, scroll_lower = 0;
  bool in_mode = false;
  std::vector<std::uint16_t> tabs;
  bool operator==(const PaneState&) const = default;
};

std::optional<PaneState> parse_state(std::string_view line);
void push_lines(std::string& out, const std::vector<std::string>& lines);
void push_mode(std::string& out, bool private_mode, unsigned mode, bool on);
// When alternate_on is set, alternate holds the lines drawn on the main screen before the switch;
// otherwise that argument is ignored.
std::string replay(const PaneState& state, const std::vector<std::string>& history,
                   const std::vector<std::string>& alternate, const std::vector<std::string>& visible);

}  // namespace korvane::mux::tmux::restore
