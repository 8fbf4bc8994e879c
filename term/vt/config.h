#pragma once
// How a terminal is made: its size, limits and what it answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "term/vt/grid.h"

namespace korvane::term::vt {

inline constexpr std::string_view kVersionText = "Korvane 1.0.0-beta.1";

struct Config {
  int cols = 80;
  int rows = 24;
  int cell_width = 8;    // pixels, for window reports and mouse pixel reports
  int cell_height = 16;
  uint32_t scrollback_lines = 10000;  // 1000..1000000, the history rows kept exactly
  uint64_t scrollback_bytes = Grid::kNoByteLimit;
  uint64_t image_bytes = 320u << 20;
  std::string version_text{kVersionText};
  bool replies = true;             // off: queries are never answered (control-mode panes)
  bool legacy_keys_only = false;   // never kitty keys or modifyOtherKeys
  bool confirm_multiline_paste = false;
};

enum class TermError : uint8_t { invalid_size, invalid_config };

}  // namespace korvane::term::vt
