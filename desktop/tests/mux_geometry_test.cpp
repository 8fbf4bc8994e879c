// The arithmetic of a tmux tab: dividers of a layout, drags and arrow keys,
// the window area's grid size and the panes' places.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/workspace/terminals/mux_geometry.h"
#include "mux/records.h"
#include "mux/tmux/layout.h"

namespace korvane::desktop::workspace::mux_tab {
namespace {

// A layout as tmux reports it.
LayoutTree layout(std::string_view text) {
  auto l = mux::tmux::layout::parse(text);
  EXPECT_TRUE(l && l->root) << text;
  return l && l->root ? layout_tree(*l->root) : LayoutTree{};
}

// The layout tmux 3.3a reports for a 100x30 window split side by side, the
// right side then split top and bottom.
constexpr std::string_view kThreePanes = "77dd,100x30,0,0{50x30,0,0,0,49x30,51,0[49x15,51,0,1,49x14,51,16,2]}";

TEST(MuxGeometry, DividersOfALayoutParentFirst) {
  const auto d = layout_dividers(layout(kThreePanes));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], (PaneDivider{"%0", {50, 0, 1, 30}, 50, 98, false}));
  EXPECT_EQ(d[1], (PaneDivider{"%1", {51, 15, 49, 1}, 15, 28, true}));
  // A single pane has none.
  EXPECT_TRUE(layout_dividers(layout("a880,100x30,0,0,3")).empty());
}

TEST(MuxGeometry, DividerRectanglesSaturateAndEmptyChildrenLimitAtZero) {
  LayoutTree a{false, "%1", {65530, 0, 10, 5}, false, {}};
  LayoutTree b{false, "%2", {0, 0, 0, 0}, false, {}};
  LayoutTree split{true, "", {0, 0, 0, 0}, false, {a, b}};
  auto d = layout_dividers(split);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].rect.x, 65535);
  a.rect = {0, 0, 0, 0};
  split.children = {a, b};
  d = layout_dividers(split);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].limit, 0);
}

TEST(MuxGeometry, ADragMovesByWholeCellsWithinBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const PaneDivider d{"%0", {49, 0, 1, 30}, 49, 98, false};
  const struct {
    double travel, cell;
    std::optional<std::uint16_t> size;
  } rows[] = {
      {2.6 * 9, 9, 52},       // 2.6 cells: +3
      {0.4 * 9, 9, std::nullopt},  // 0.4 cells: nothing
      {-2.6 * 9, 9, 46},
      {-10000, 9, 1},         // held at one cell
      {10000, 9, 98},         // held at the limit
      {1e300, 9, 98},         // far beyond any integer: still the limit
      {-1e300, 9, 1},
      {nan, 9, std::nullopt},
      {inf, 9, std::nullopt},
      {90, 0, std::nullopt},  // no cell size
      {90, -9, std::nullopt},
      {90, nan, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(dragged_size(d, r.travel, r.cell), r.size) << r.travel << " / " << r.cell;
  // A limit of 0 still allows one cell.
  EXPECT_EQ(dragged_size(PaneDivider{"%0", {}, 3, 0, false}, -90, 9), std::uint16_t(1));
  EXPECT_EQ(dragged_size(PaneDivider{"%0", {}, 1, 0, false}, 90, 9), std::nullopt);
}

TEST(MuxGeometry, ArrowKeysStepOneCellAlongTheAxis) {
  const PaneDivider side{"%0", {}, 5, 10, false}, stacked{"%1", {}, 5, 10, true};
  EXPECT_EQ(stepped_size(side, Arrow::left), std::uint16_t(4));
  EXPECT_EQ(stepped_size(side, Arrow::right), std::uint16_t(6));
  EXPECT_EQ(stepped_size(side, Arrow::up), std::nullopt);
  EXPECT_EQ(stepped_size(stacked, Arrow::up), std::uint16_t(4));
  EXPECT_EQ(stepped_size(stacked, Arrow::down), std::uint16_t(6));
  EXPECT_EQ(stepped_size(stacked, Arrow::left), std::nullopt);
  // At its bounds a divider stays and nothing is sent.
  EXPECT_EQ(stepped_size(PaneDivider{"%0", {}, 1, 10, false}, Arrow::left), std::nullopt);
  EXPECT_EQ(stepped_size(PaneDivider{"%0", {}, 10, 10, false}, Arrow::right), std::nullopt);
  EXPECT_EQ(stepped_size(PaneDivider{"%0", {}, 1, 0, true}, Arrow::down), std::nullopt);
}

TEST(MuxGeometry, TheAreaInWholeCellsAndSentOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double w, h, cw, ch;
    AreaSize size;
  } rows[] = {
      {800, 600, 9, 17, {88, 35, 800, 600}},
      {5, 5, 9, 17, {1, 1, 5, 5}},                  // narrower than a cell
      {100000, 100000, 9, 17, {1000, 500, 65535, 65535}},
      {800, 600, 0, 17, {1, 35, 800, 600}},         // no cell width
      {800, 600, 9, nan, {88, 1, 800, 600}},
      {nan, -5, 9, 17, {1, 1, 0, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(area_size(r.w, r.h, r.cw, r.ch), r.size) << r.w << "x" << r.h;
  SizeSender sender;
  const auto s = area_size(800, 600, 9, 17);
  EXPECT_TRUE(sender.due(s));
  sender.sent(s);
  EXPECT_FALSE(sender.due(area_size(800, 600, 9, 17)));
  EXPECT_FALSE(sender.due(area_size(800.4, 600.2, 9, 17)));
  EXPECT_TRUE(sender.due(area_size(801, 600, 9, 17)));  // the pixels changed
}

TEST(MuxGeometry, APaneSitsAtItsCellsTimesTheCellSize) {
  EXPECT_EQ(place({50, 16, 50, 14}, 9, 17), (PixelRect{450, 272, 450, 238}));
  EXPECT_EQ(place({1, 1, 1, 1}, std::nan(""), -1), (PixelRect{0, 0, 0, 0}));
}

TEST(MuxGeometry, FloatingPanesFromTheBottomUpWithTheirTerminalsOnly) {
  mux::WindowInfo w;
  for (std::uint32_t i = 0; i < 4; ++i) {
    mux::PaneInfo p;
    p.id = "%" + std::to_string(i + 5);
    p.index = i;
    w.panes.push_back(p);
  }
  mux::TmuxLayout l;
  l.floating = {{"%5", {1, 1, 10, 5}, 5}, {"%6", {2, 2, 10, 5}, 2}, {"%7", {3, 3, 10, 5}, 2},
                {"%8", {4, 4, 10, 5}, -1}, {"%9", {5, 5, 10, 5}, 0}};
  w.layout = l;  // no tiled root: the floating panes are drawn all the same
  auto all = [](const std::string&) { return true; };
  const auto boxes = floating_boxes(w, all);
  std::vector<std::string> order;
  for (const auto& b : boxes) order.push_back(b.pane);
  // By z, equal ones in their list order; %9 is not among the window's panes and has no index.
  EXPECT_EQ(order, (std::vector<std::string>{"%8", "%9", "%6", "%7", "%5"}));
  EXPECT_EQ(boxes[0], (FloatingBox{"%8", {4, 4, 10, 5}, 3u}));
  EXPECT_EQ(boxes[1].index, std::nullopt);
  // A pane without a terminal here is left out.
  const auto some = floating_boxes(w, [](const std::string& id) { return id != "%6"; });
  ASSERT_EQ(some.size(), 4u);
  EXPECT_EQ(some[2].pane, "%7");
  EXPECT_TRUE(floating_boxes(mux::WindowInfo{}, all).empty());
}

}  // namespace
}  // namespace korvane::desktop::workspace::mux_tab
