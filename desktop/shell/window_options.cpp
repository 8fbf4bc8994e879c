/*
 * Reduces the displays to a single area, the primary's or else one merged from the list, and fits
 * a centred window into it.
 */
#include "desktop/shell/window_options.h"

#include <algorithm>
#include <cmath>

namespace korvane::desktop::shell {
namespace {

bool usable(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         r.width >= 1 && r.height >= 1;
}

}  // namespace

WindowGeometry window_geometry(std::optional<Rect> primary, const std::vector<Rect>& displays) {
  std::optional<Rect> area;
  if (primary && usable(*primary)) {
    area = primary;
  } else {
    int found = 0;
    for (const auto& d : displays) {
      if (!usable(d)) continue;
      if (found++ == 0) {
        area = d;
      } else {
        // From the second usable display on, the area keeps only a size that fits each of them, at
        // the origin: 1920 x 1080 and 1280 x 1440 give 1280 x 1080.
        area->x = 0;
        area->y = 0;
        area->width = std::min(area->width, d.width);
        area->height = std::min(area->height, d.height);
      }
    }
  }
  if (!area) return {0, 0, 800, 480};
  const double mx = std::min(0.05 * area->width, 32.0);
  const double my = std::min(0.1 * area->height, 64.0);
  // A 1920 x 1080 area leaves 1856 x 952 inside the margins, which is capped to 1440 x 900 and
  // placed at 240, 90.
  const double w = std::clamp(std::floor(area->width - 2 * mx), 1.0, 1440.0);
  const double h = std::clamp(std::floor(area->height - 2 * my), 1.0, 900.0);
  WindowGeometry g;
  g.width = static_cast<int>(w);
  g.height = static_cast<int>(h);
  g.x = static_cast<int>(area->x + std::floor((area->width - w) / 2));
  g.y = static_cast<int>(area->y + std::floor((area->height - h) / 2));
  return g;
}

}  // namespace korvane::desktop::shell
