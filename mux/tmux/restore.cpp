/*
 * Reads a pane's state line and builds the text with escape sequences that redraws the pane in
 * another terminal. parse_state fills a PaneState by field position, and replay combines it with
 * captured lines. The lines come first, then the modes, and the cursor position last, because some
 * of the earlier sequences move the cursor.
 */
#include "mux/tmux/restore.h"

#include <fmt/format.h>

#include "mux/tmux/parser.h"

namespace korvane::mux::tmux::restore {

std::optional<PaneState> parse_state(std::string_view line) {
  using namespace parser;
  auto f = split_fields(line, 21);
  if (!f) return std::nullopt;
  auto& v = *f;
  PaneState s;
  // An empty last field means no tab stops. "8,16" gives 8 and 16, while "8," fails on the empty
  // piece after the comma.
  if (!v[20].empty()) {
    std::string_view tabs = v[20];
    for (;;) {
      const auto comma = tabs.find(',');
      auto t = unsigned16(tabs.substr(0, comma));
      if (!t) return std::nullopt;
      s.tabs.push_back(*t);
      if (comma == std::string_view::npos) break;
      tabs.remove_prefix(comma + 1);
    }
  }
  auto w = unsigned16(v[0]), h = unsigned16(v[1]), cx = unsigned16(v[4]), cy = unsigned16(v[5]);
  auto up = unsigned16(v[17]), lo = unsigned16(v[18]);
  auto hist = unsigned32(v[2]);
  if (!w || !h || !cx || !cy || !up || !lo || !hist) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.history_size = *hist;
  s.cursor_x = *cx;
  s.cursor_y = *cy;
  s.scroll_upper = *up;
  s.scroll_lower = *lo;
  auto flag = [&](std::size_t i) { return v[i] == "1"; };
  s.alternate_on = flag(3);
  s.cursor_flag = flag(6);
  s.insert_flag = flag(7);
  s.keypad_cursor_flag = flag(8);
  s.keypad_flag = flag(9);
  s.wrap_flag = flag(10);
  s.origin_flag = flag(11);
  s.mouse_standard = flag(12);
  s.mouse_button = flag(13);
  s.mouse_all = flag(14);
  s.mouse_sgr = flag(15);
  s.bracket_paste = flag(16);
  s.in_mode = flag(19);
  return s;
}

// The reset before each line keeps colours from running on. No break follows the last line, since
// on a full screen it would scroll the top line away.
void push_lines(std::string& out, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += "\x1b[0m";
    out += lines[i];
  }
}

void push_mode(std::string& out, bool private_mode, unsigned mode, bool on) {
  out += "\x1b[";
  if (private_mode) out += '?';
  out += std::to_string(mode);
  out += on ? 'h' : 'l';
}

std::string replay(const PaneState& s, const std::vector<std::string>& history,
                   const std::vector<std::string>& alternate, const std::vector<std::string>& visible) {
  std::string out;
  // The first lines go to the main screen, then mode 1049 switches to the alternate one and the
  // visible lines are drawn there. History is not used in this branch.
  if (s.alternate_on) {
    push_lines(out, alternate);
    out += "\x1b[?1049h\x1b[H";
    push_lines(out, visible);
  } else {
    std::vector<std::string> all;
    all.reserve(history.size() + visible.size());
    all.insert(all.end(), history.begin(), history.end());
    all.insert(all.end(), visible.begin(), visible.end());
    push_lines(out, all);
  }
  out += "\x1b[0m";
  // The state counts rows from 0, the sequence from 1.
  out += fmt::format("\x1b[{};{}r", s.scroll_upper + 1, s.scroll_lower + 1);
  out += "\x1b[3g";
  for (auto t : s.tabs) out += fmt::format("\x1b[1;{}H\x1bH", t + 1);
  push_mode(out, true, 6, s.origin_flag);
  push_mode(out, true, 25, s.cursor_flag);
  push_mode(out, false, 4, s.insert_flag);
  push_mode(out, true, 1, s.keypad_cursor_flag);
  out += s.keypad_flag ? "\x1b=" : "\x1b>";
  push_mode(out, true, 7, s.wrap_flag);
  const bool mouse[3] = {s.mouse_standard, s.mouse_button, s.mouse_all};
  const unsigned modes[3] = {1000, 1002, 1003};
  // Off goes before on: a terminal may treat the three as one setting, and a later off would
  // cancel the chosen mode.
  for (int i = 0; i < 3; ++i)
    if (!mouse[i]) push_mode(out, true, modes[i], false);
  for (int i = 0; i < 3; ++i)
    if (mouse[i]) push_mode(out, true, modes[i], true);
  push_mode(out, true, 1006, s.mouse_sgr);
  push_mode(out, true, 2004, s.bracket_paste);
  unsigned row = s.cursor_y + 1u;
  // With origin mode on, rows count from the top of the scroll region: cursor_y 7 with
  // scroll_upper 5 gives row 3.
  if (s.origin_flag) row = s.cursor_y < s.scroll_upper ? 1u : s.cursor_y - s.scroll_upper + 1u;
  out += fmt::format("\x1b[{};{}H", row, s.cursor_x + 1);
  return out;
}

}  // namespace korvane::mux::tmux::restore
