#pragma once
// Where and how large every window of the program opens.
#include <optional>
#include <vector>

namespace korvane::desktop::shell {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// From the primary display's bounds (or, without usable ones, the displays'
// list): margins of min(5 % , 32) and min(10 %, 64), at most 1440 x 900, centred;
// 800 x 480 at the origin without any usable display.
WindowGeometry window_geometry(std::optional<Rect> primary, const std::vector<Rect>& displays);

}  // namespace korvane::desktop::shell
