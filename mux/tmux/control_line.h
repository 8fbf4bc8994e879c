#pragma once
// The control-mode line parser: answer blocks framed by %begin and %end/%error
// with the same three header numbers, and the notifications.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mux/error.h"

namespace korvane::mux::tmux::parser {

inline constexpr std::size_t kMaxBlockBytes = 64u << 20;

struct BlockHeader {
  std::uint64_t time = 0, number = 0, flags = 0;
  bool operator==(const BlockHeader&) const = default;
};

struct ControlEvent {
  enum class Kind : std::uint8_t {
    output, extended_output, pause, continue_, layout_change, window_add, window_close, unlinked_window_close,
    window_renamed, window_pane_changed, session_window_changed, session_changed, session_renamed,
    sessions_changed, client_detached, client_session_changed, pane_mode_changed, subscription_changed,
    message, config_error, exit, ignored, other, block_begin, block_end,
  };
  Kind kind = Kind::other;
  std::string pane, window, session, client;
  std::string name;  // window, session or subscription name; the other notification's word
  std::string data;  // output bytes, message text, exit reason, subscription value, the rest of an other line
  std::string layout, visible_layout, flags;
  std::optional<std::string> session_opt, window_opt, pane_opt;  // subscription-changed, session-renamed
  bool has_reason = false;  // exit
  std::uint64_t age = 0;    // extended output
  std::uint64_t window_index = 0;
  BlockHeader header;
  std::vector<std::string> lines;  // block end
  bool ok = false;                 // block end
};

struct ControlParser {
  bool open = false;
  BlockHeader header;
  std::vector<std::string> lines;
  std::size_t total = 0;
  std::uint64_t unknown = 0, malformed = 0, output_bytes = 0;
};

// Nothing (kept in the open block, or a notification of no use), an event, or
// an "unexpected multiplexer output" error.
MuxResult<std::optional<ControlEvent>> control_line(ControlParser& state, std::string_view line);

}  // namespace korvane::mux::tmux::parser
