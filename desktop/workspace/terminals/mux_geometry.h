#pragma once
// The arithmetic of a tmux tab: the dividers of a window's layout, where a
// divider lands after a drag or an arrow key, the grid size of the window
// area, and where each pane sits. Pointer and pixel values come from the view
// as floating point; every one is checked and clamped before it becomes cells.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>


namespace korvane::mux {
struct LayoutNode;
struct WindowInfo;
}

namespace korvane::desktop::workspace::mux_tab {

// A rectangle in terminal cells.
struct Cells {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Cells&) const = default;
};

// A window's layout as the tab draws it: pane leaves and splits whose
// children stand side by side or, stacked, top to bottom.
struct LayoutTree {
  bool split = false;
  std::string pane;  // leaves
  Cells rect;
  bool stacked = false;
  std::vector<LayoutTree> children;
  // The pane leaves, depth first.
  void collect_panes(std::vector<const LayoutTree*>& out) const;
};

// The tree of a layout as tmux reports it.
LayoutTree layout_tree(const mux::LayoutNode& node);

// A floating pane as the tab draws it, over the tiled ones.
struct FloatingBox {
  std::string pane;
  Cells rect;
  std::optional<std::uint32_t> index;  // of the window's pane with its id
  bool operator==(const FloatingBox&) const = default;
};
// The window's floating panes from the bottom up (by z; the list's order
// among equal ones), leaving out those without a terminal (`shown` false).
std::vector<FloatingBox> floating_boxes(const mux::WindowInfo& w, const std::function<bool(const std::string&)>& shown);

// A boundary between two neighbouring children of a split, in cells.
struct PaneDivider {
  std::string target;  // the first pane on the left or top side
  Cells rect;
  std::uint16_t size = 0;   // the target's extent along the drag
  std::uint16_t limit = 0;  // the largest extent it may take
  bool vertical = false;    // set: the divider moves up and down (rows)
  bool operator==(const PaneDivider&) const = default;
};

// Every divider of a layout: a split's own boundaries first, then each child's.
std::vector<PaneDivider> layout_dividers(const LayoutTree& node);

// The extent after a drag of `travel` pixels with cells of `cell` pixels:
// size + round(travel / cell) held within 1..max(limit, 1). None when it does
// not change, or when travel or cell is not a finite number (a cell of 0 or less moves nothing).
std::optional<std::uint16_t> dragged_size(const PaneDivider& d, double travel, double cell);

enum class Arrow : std::uint8_t { left, right, up, down };
// One cell for the arrows along the divider's axis; none for the other arrows
// and when the divider already stands at its bound.
std::optional<std::uint16_t> stepped_size(const PaneDivider& d, Arrow key);

struct AreaSize {
  std::uint16_t columns = 1, rows = 1, width_px = 0, height_px = 0;
  bool operator==(const AreaSize&) const = default;
};
// Whole cells of the window area: 1..1000 columns and 1..500 rows; a cell that
// is not a positive finite number gives 1.
AreaSize area_size(double width_px, double height_px, double cell_width, double cell_height);

// Sends the area's size only when it differs from the last one sent.
class SizeSender {
public:
  // True when `size` is to be sent; `sent` records it once the send succeeded.
  bool due(const AreaSize& size) const { return !last_ || *last_ != size; }
  void sent(const AreaSize& size) { last_ = size; }

private:
  std::optional<AreaSize> last_;
};

// A pane's place in pixels: its cells times the cell size.
struct PixelRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
PixelRect place(const Cells& cells, double cell_width, double cell_height);

}  // namespace korvane::desktop::workspace::mux_tab
