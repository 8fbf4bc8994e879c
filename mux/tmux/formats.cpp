#include "mux/tmux/formats.h"

#include "mux/text.h"
#include "mux/tmux/parser.h"

namespace korvane::mux::tmux::control {
namespace {

std::optional<std::string> text_or_none(std::string_view f, std::size_t max) {
  if (f.empty()) return std::nullopt;
  return clean_text(parser::lossy_text(f), max);
}

std::optional<bool> tri(std::string_view f) {
  if (f.empty()) return std::nullopt;
  return f == "1";
}

}  // namespace

std::optional<PaneFields> apply_pane_fields(std::string_view line) {
  using namespace parser;
  auto f = split_fields(line, 12);
  if (!f) return std::nullopt;
  auto& v = *f;
  auto window = sigil_id(v[0], '@');
  auto pane = sigil_id(v[1], '%');
  auto index = unsigned32(v[2]);
  auto w = unsigned16(v[6]);
  auto h = unsigned16(v[7]);
  if (!window || !pane || !index || !w || !h) return std::nullopt;
  PaneFields out;
  out.window = *window;
  PaneInfo& p = out.pane;
  p.id = *pane;
  p.index = *index;
  p.active = v[3] == "1";
  p.dead = v[4] == "1";
  if (p.dead) p.exit_status = signed32(v[5]);
  p.width = *w;
  p.height = *h;
  p.floating = v[8] == "1";
  p.current_command = text_or_none(v[9], 256);
  p.title = clean_text(lossy_text(v[10]), 256);
  if (!v[11].empty()) p.current_directory = lossy_text(v[11]);
  return out;
}

std::optional<std::pair<std::string, PaneStatus>> pane_status_line(std::string_view line) {
  using namespace parser;
  auto f = split_fields(line, 8);
  if (!f) return std::nullopt;
  auto& v = *f;
  if (v[0].size() < 2 || v[0][0] != '%' || !unsigned32(std::string_view(v[0]).substr(1))) return std::nullopt;
  PaneStatus s;
  s.dead = v[1] == "1";
  s.dead_status = signed32(v[2]);
  s.in_mode = v[3] == "1";
  s.program_state = text_or_none(v[4], 32);
  s.command_running = tri(v[5]);
  s.command_status = signed32(v[6]);
  s.current_command = text_or_none(v[7], 256);
  return std::pair{v[0], std::move(s)};
}

std::optional<PaneStatus> subscription_status(std::string_view value, const PaneStatus& base) {
  auto f = parser::split_n(value, 5);
  if (!f) return std::nullopt;
  auto& v = *f;
  PaneStatus s = base;
  s.dead = v[0] == "1";
  s.dead_status = parser::signed32(v[1]);
  s.in_mode = v[2] == "1";
  s.command_running = tri(v[3]);
  s.command_status = parser::signed32(v[4]);
  return s;
}

}  // namespace korvane::mux::tmux::control
