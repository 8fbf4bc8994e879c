#pragma once
// The screen: the primary grid with its scrollback and the alternate grid,
// which of them shows, the cell size and the viewport into the scrollback.
// It knows cells, not cursors: the state edits it through the primitives
// below and through the rows of the active grid.
#include <cstdint>
#include <optional>
#include <string>

#include "term/vt/grid.h"

namespace korvane::term::vt {

class Screen {
public:
  Screen(int cols, int rows, int cell_width, int cell_height, size_t max_history, uint64_t max_history_bytes);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  int cols() const { return active_->cols(); }
  int rows() const { return active_->rows(); }
  int cell_width() const { return cell_w_; }
  int cell_height() const { return cell_h_; }
  // Sizes of 0 keep the stored ones.
  void set_cell_size(int width, int height);

  Grid& active() { return *active_; }
  const Grid& active() const { return *active_; }
  Grid& primary() { return primary_; }
  const Grid& primary() const { return primary_; }
  Grid& alt() { return alt_; }
  const Grid& alt() const { return alt_; }
  bool on_alt() const { return active_ == &alt_; }
  // Shows the alternate grid (or the primary one): every row is drawn again
  // and the view goes to the bottom.
  void use_alt(bool on);

  // Rebuilds both grids at a new size; the primary one reflows. The cursors
  // are in screen coordinates and move with their cells; a scrolled-back view
  // keeps its top line.
  void resize(int cols, int rows, size_t max_history, int& primary_x, int& primary_y, int& alt_x, int& alt_y);
  // Empties both grids and shows the primary one (pins stay reserved).
  void reset();
  // Drops the scrollback through the byte limit (ED 3 drops it directly).
  void clear_scrollback();
  void erase_history();

  // ---- cell primitives on a row of the active grid ----
  // Blanks the other half of a wide character cut at x (in line: printing
  // calls it per run).
  void fix_wide_at(Row& r, int x) {
    Cell& c = r.cells[x];
    if ((c.flags & kWideTail) && x > 0) {
      Cell& head = r.cells[x - 1];
      head.cp = 0;
      head.extra = 0;
      head.flags &= uint8_t(~kWide);
    }
    if ((c.flags & kWide) && x + 1 < cols()) {
      Cell& tail = r.cells[x + 1];
      tail.cp = 0;
      tail.flags &= uint8_t(~kWideTail);
    }
  }
  // Blanks the whole wide character at x, if any.
  void erase_wide_pair(Row& r, int x);
  // Erases [from, to): a wide character cut at either end loses its other half.
  void erase_cells(Row& r, int from, int to, Color bg);
  // Moves cells from x right by n (room for n blanks); a wide character moves whole.
  void insert_cells(Row& r, int x, int n, Color bg);
  // Deletes n cells at x, pulling the rest left.
  void delete_cells(Row& r, int x, int n, Color bg);
  void mark_all_dirty();

  // ---- viewport ----
  // Rows scrolled back from the bottom (0 on the alternate grid).
  size_t viewport_offset() const;
  // Absolute line of the viewport's top row.
  uint64_t viewport_top_line() const;
  const Row* viewport_row(int row) const;
  std::optional<Point> view_point(int col, int row) const;
  void scroll_viewport(int64_t delta);
  void scroll_viewport_to(uint64_t row_from_top);
  void scroll_viewport_bottom() { viewport_top_.reset(); }
  // Scrolls the view so the line shows, centred when it was outside.
  void show_line(uint64_t line);

  // Text of a row of the active grid, trailing blanks cut.
  std::string line_text(const Row& r, int from = 0, int to = -1) const;

  // Checks the grids' own invariants and that every cell's link id is below
  // link_count; empty when fine.
  std::string check_invariants(size_t link_count) const;

private:
  int cell_w_, cell_h_;
  Grid primary_, alt_;
  Grid* active_;
  // Absolute line of the view's top while scrolled back; nullopt at the bottom.
  std::optional<uint64_t> viewport_top_;
};

}  // namespace korvane::term::vt
