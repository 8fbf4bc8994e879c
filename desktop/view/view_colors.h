#pragma once
// The colours a terminal view paints with, all from the theme's roles and its
// terminal section (never literals): 0xRRGGBB values.
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::desktop::view {

struct ViewColors {
  uint32_t foreground = 0, background = 0, cursor = 0;
  uint32_t selection = 0, selection_text = 0;
  uint32_t match = 0, match_text = 0;
  uint32_t current_match = 0;
  std::optional<uint32_t> current_match_border;  // the light theme frames the current match
  uint32_t overlay = 0, overlay_text = 0;       // composition box
  std::vector<uint32_t> palette;                // 16 entries
  bool valid = false;

  // roles and terminal: the theme's "korvane" sections; dark picks the border rule.
  static ViewColors from_theme(const QVariantMap& roles, const QVariantMap& terminal, bool dark);
};

}  // namespace korvane::desktop::view
