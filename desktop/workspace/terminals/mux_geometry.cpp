/*
 * Converts between tmux layouts in cells and the pixels they are drawn in. layout_tree() copies
 * the multiplexer's layout into a local tree, from which layout_dividers() derives the lines
 * between neighbours; dragged_size() and stepped_size() turn a drag or an arrow key on such a
 * divider into a new size. All of it is computed from the arguments, with results clamped so that
 * odd input cannot overflow the 16-bit cell counts.
 */
#include "desktop/workspace/terminals/mux_geometry.h"

#include "core/session/tmux_session.h"

#include <algorithm>
#include <cmath>

namespace korvane::desktop::workspace::mux_tab {

namespace {

std::uint16_t saturated(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535)); }

// Whole cells from a floating value: held within lo..hi in floating point
// first, so a huge or odd value never reaches an integer cast.
int whole_cells(double v, int lo, int hi) {
  // NaN passes through a clamp unchanged and infinity has no cell count, so both fall back to the
  // lower bound.
  if (!std::isfinite(v)) return lo;
  v = std::clamp(std::floor(v), double(lo), double(hi));
  return static_cast<int>(v);
}

// The upper bound is raised to at least 1, since std::clamp is undefined when its bounds are
// reversed; a limit of 0 therefore yields 1.
std::uint16_t held(int v, std::uint16_t limit) {
  const int top = std::max<int>(limit, 1);
  return static_cast<std::uint16_t>(std::clamp(v, 1, top));
}

void collect(const LayoutTree& node, std::vector<PaneDivider>& out) {
  if (!node.split) return;
  const bool stacked = node.stacked;
  for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
    const auto& a = node.children[i];
    const auto& b = node.children[i + 1];
    std::vector<const LayoutTree*> panes;
    a.collect_panes(panes);
    if (panes.empty()) continue;
    PaneDivider d;
    // The child before the divider may itself be a split; its first leaf pane then stands for it,
    // while the size below is that of the whole child.
    d.target = panes.front()->pane;
    d.vertical = stacked;
    if (stacked) {
      d.rect = {a.rect.x, saturated(std::uint32_t(a.rect.y) + a.rect.h), a.rect.w, 1};
      d.size = a.rect.h;
      // Leaves the neighbour at least one cell: heights 20 and 19 give a limit of 38. The inner
      // max keeps two empty children from wrapping below zero.
      d.limit = saturated(std::max<std::uint32_t>(std::uint32_t(a.rect.h) + b.rect.h, 1) - 1);
    } else {
      d.rect = {saturated(std::uint32_t(a.rect.x) + a.rect.w), a.rect.y, 1, a.rect.h};
      d.size = a.rect.w;
      d.limit = saturated(std::max<std::uint32_t>(std::uint32_t(a.rect.w) + b.rect.w, 1) - 1);
    }
    out.push_back(std::move(d));
  }
  // Nested splits follow their parent's own dividers, so the list runs from the outer splits
  // inwards.
  for (const auto& c : node.children) collect(c, out);
}

}  // namespace

LayoutTree layout_tree(const mux::LayoutNode& n) {
  LayoutTree t;
  t.split = n.kind == mux::LayoutNode::Kind::split;
  t.pane = n.pane;
  t.rect = {n.rect.x, n.rect.y, n.rect.w, n.rect.h};
  t.stacked = n.dir == mux::SplitDir::top_bottom;
  for (const auto& c : n.children) t.children.push_back(layout_tree(c));
  return t;
}

void LayoutTree::collect_panes(std::vector<const LayoutTree*>& out) const {
  if (!split) {
    out.push_back(this);
    return;
  }
  for (const auto& c : children) c.collect_panes(out);
}

std::vector<FloatingBox> floating_boxes(const mux::WindowInfo& w, const std::function<bool(const std::string&)>& shown) {
  std::vector<mux::FloatingPane> list = w.layout ? w.layout->floating : std::vector<mux::FloatingPane>{};
  // Lowest z comes first, and the stable sort keeps the layout's order among panes of equal z.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.z < b.z; });
  std::vector<FloatingBox> out;
  for (const auto& f : list) {
    if (!shown(f.pane)) continue;
    FloatingBox b{f.pane, {f.rect.x, f.rect.y, f.rect.w, f.rect.h}, std::nullopt};
    for (const auto& p : w.panes)
      if (p.id == f.pane) b.index = p.index;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<PaneDivider> layout_dividers(const LayoutTree& node) {
  std::vector<PaneDivider> out;
  collect(node, out);
  return out;
}

std::optional<std::uint16_t> dragged_size(const PaneDivider& d, double travel, double cell) {
  if (!std::isfinite(travel) || !std::isfinite(cell) || cell <= 0) return std::nullopt;
  // The steps are held within the 16-bit range before they become an integer.
  const double steps = std::clamp(std::round(travel / cell), -65536.0, 65536.0);
  // With size 40, limit 78 and 8-pixel cells, a travel of 30 rounds to 4 steps and gives 44.
  // Travel under half a cell changes nothing and returns no size.
  const auto next = held(int(d.size) + static_cast<int>(steps), d.limit);
  if (next == d.size) return std::nullopt;
  return next;
}

std::optional<std::uint16_t> stepped_size(const PaneDivider& d, Arrow key) {
  int step = 0;
  // A divider between stacked panes answers only to up and down, one between side-by-side panes
  // only to left and right; other keys leave the step at 0.
  if (d.vertical) step = key == Arrow::up ? -1 : key == Arrow::down ? 1 : 0;
  else step = key == Arrow::left ? -1 : key == Arrow::right ? 1 : 0;
  if (step == 0) return std::nullopt;
  const auto next = held(int(d.size) + step, d.limit);
  if (next == d.size) return std::nullopt;
  return next;
}

AreaSize area_size(double width_px, double height_px, double cell_width, double cell_height) {
  AreaSize s;
  const bool cw = std::isfinite(cell_width) && cell_width > 0;
  const bool ch = std::isfinite(cell_height) && cell_height > 0;
  // Partial cells are dropped: 805 pixels at 8 a cell make 100 columns. An unusable cell size
  // gives 1, so the grid is never empty.
  s.columns = static_cast<std::uint16_t>(cw ? whole_cells(width_px / cell_width, 1, 1000) : 1);
  s.rows = static_cast<std::uint16_t>(ch ? whole_cells(height_px / cell_height, 1, 500) : 1);
  s.width_px = static_cast<std::uint16_t>(whole_cells(width_px, 0, 65535));
  s.height_px = static_cast<std::uint16_t>(whole_cells(height_px, 0, 65535));
  return s;
}

PixelRect place(const Cells& cells, double cell_width, double cell_height) {
  // An unusable cell size becomes 0, which collapses the rectangle instead of passing NaN or
  // negative extents on.
  if (!std::isfinite(cell_width) || cell_width < 0) cell_width = 0;
  if (!std::isfinite(cell_height) || cell_height < 0) cell_height = 0;
  return {cells.x * cell_width, cells.y * cell_height, cells.w * cell_width, cells.h * cell_height};
}

}  // namespace korvane::desktop::workspace::mux_tab
