/*
 * Keeps the primary and alternate grids behind one active pointer, edits rows so that wide
 * characters stay paired, and maps viewport rows to absolute lines. The scrolled-back view is
 * stored as the absolute line of its top, so it stays on the same text while output moves the
 * screen on; an unset value follows the bottom. Lines can be dropped from the history under that
 * value, so readers clamp it to the oldest kept line first. Only the primary grid scrolls back,
 * and switching grids or resetting returns the view to the bottom.
 */
#include "term/vt/screen.h"

#include <algorithm>

#include "term/vt/text_util.h"

namespace korvane::term::vt {

// The alternate grid gets zero history limits. active_ points into this object, so a copied Screen
// would point at the other one's grid.
Screen::Screen(int cols, int rows, int cell_width, int cell_height, size_t max_history, uint64_t max_history_bytes)
    : cell_w_(cell_width), cell_h_(cell_height), primary_(cols, rows, max_history, max_history_bytes),
      alt_(cols, rows, 0, 0), active_(&primary_) {}

void Screen::set_cell_size(int width, int height) {
  if (width > 0) cell_w_ = width;
  if (height > 0) cell_h_ = height;
}

void Screen::use_alt(bool on) {
  active_ = on ? &alt_ : &primary_;
  mark_all_dirty();
  viewport_top_.reset();
}

void Screen::resize(int cols, int rows, size_t max_history, int& primary_x, int& primary_y, int& alt_x, int& alt_y) {
  // The scrolled-back view follows its content through the reflow.
  std::optional<Grid::PinId> view_pin;
  // The reflow renumbers lines, so the top line is pinned before it and read back after. The
  // stored line may already have been dropped from the history, hence the clamp.
  if (viewport_top_) view_pin = primary_.pin(Point{std::max(*viewport_top_, primary_.first_line()), 0});
  primary_.set_max_history(max_history);
  primary_.resize(cols, rows, true, primary_x, primary_y);
  alt_.resize(cols, rows, false, alt_x, alt_y);
  viewport_top_.reset();
  if (view_pin) {
    // If the pin is lost, or its content now lies on the screen itself, the view stays at the
    // bottom.
    if (auto p = primary_.pin_at(*view_pin); p && p->line < primary_.screen_top()) viewport_top_ = p->line;
    primary_.unpin(*view_pin);
  }
}

void Screen::reset() {
  primary_.reset();
  alt_.reset();
  active_ = &primary_;
  viewport_top_.reset();
}

void Screen::clear_scrollback() {
  // Read before the limit goes to 0, or the grid would keep no history from then on.
  const uint64_t keep = primary_.max_history_bytes();
  primary_.set_max_history_bytes(0);
  primary_.set_max_history_bytes(keep);
  viewport_top_.reset();
}

void Screen::erase_history() {
  primary_.clear_history();
  viewport_top_.reset();
}

// ---- cells ----

void Screen::erase_wide_pair(Row& r, int x) {
  const int cols = this->cols();
  if (x < 0 || x >= cols) return;
  // Either half may be given: the head is found first, then both cells are blanked. Their colours
  // and attributes stay.
  int head = -1;
  if (r.cells[x].flags & kWide) head = x;
  else if ((r.cells[x].flags & kWideTail) && x > 0) head = x - 1;
  if (head < 0) return;
  for (int k = head; k <= head + 1 && k < cols; ++k) {
    Cell& c = r.cells[k];
    c.cp = 0;
    c.extra = 0;
    c.flags &= uint8_t(~(kWide | kWideTail));
  }
}

void Screen::erase_cells(Row& r, int from, int to, Color bg) {
  if (from >= to) return;
  // A wide character the range covers half of is erased whole, as xterm
  // does: no half is left to draw the character over its erased neighbour.
  if (from > 0 && (r.cells[from].flags & kWideTail)) --from;
  // to is exclusive, so a tail at to means its head is the last cell inside the range. For [3, 6)
  // with tails at 3 and 6, the range becomes [2, 7).
  if (to < cols() && (r.cells[to].flags & kWideTail)) ++to;
  active_->clear_cells(r, from, to, bg);
}

// n must be at most cols - x; State::insert_chars() clamps it.
void Screen::insert_cells(Row& r, int x, int n, Color bg) {
  const int cols = this->cols();
  // A wide character moves whole, as in xterm; only one split at x or pushed
  // half over the right edge is blanked.
  if (r.cells[x].flags & kWideTail) erase_wide_pair(r, x);
  // With 80 columns, x 10 and n 3, cells 10 to 76 move to 13 to 79. A head at 76 would land in the
  // last column with its tail lost, so the pair is blanked before the move.
  if (cols - n - 1 >= x && (r.cells[cols - n - 1].flags & kWide)) erase_wide_pair(r, cols - n - 1);
  // Source and target overlap with the target further right, so the copy runs from the end
  // backwards. Cells stay in their row, which keeps their extra_at indexes valid.
  std::move_backward(r.cells + x, r.cells + cols - n, r.cells + cols);
  active_->clear_cells(r, x, x + n, bg);
}

void Screen::delete_cells(Row& r, int x, int n, Color bg) {
  const int cols = this->cols();
  n = std::min(n, cols - x);
  // Exactly n columns go, as in tmux and libvterm: a wide character split at
  // x loses its other half, and a second half the range leaves orphaned moves
  // to x as a blank.
  erase_wide_pair(r, x);
  // With 80 columns, x 10 and n 3, cells 13 to 79 move to 10 to 76 and 77 to 79 are cleared. A
  // pair split at x has to be blanked before this, while both halves are still side by side.
  std::move(r.cells + x + n, r.cells + cols, r.cells + x);
  active_->clear_cells(r, cols - n, cols, bg);
  if (Cell& c = r.cells[x]; c.flags & kWideTail) {
    c.cp = 0;
    c.extra = 0;
    c.flags &= uint8_t(~kWideTail);
  }
}

void Screen::mark_all_dirty() {
  for (int y = 0; y < rows(); ++y) active_->row(y).flags |= kRowDirty;
}

// ---- viewport ----

size_t Screen::viewport_offset() const {
  if (!viewport_top_ || on_alt()) return 0;
  const uint64_t screen_top = primary_.screen_top();
  // With the view's top at 940 and the screen top at 1000 the offset is 60; ten more lines of
  // output make it 70 and the same text stays in view.
  const uint64_t top = std::max(*viewport_top_, primary_.first_line());
  return top >= screen_top ? 0 : size_t(screen_top - top);
}

uint64_t Screen::viewport_top_line() const {
  if (on_alt()) return alt_.screen_top();
  return primary_.screen_top() - viewport_offset();
}

const Row* Screen::viewport_row(int row) const {
  if (row < 0 || row >= rows()) return nullptr;
  return active_->at(viewport_top_line() + uint64_t(row));
}

std::optional<Point> Screen::view_point(int col, int row) const {
  if (col < 0 || col >= cols() || row < 0 || row >= rows()) return std::nullopt;
  return Point{viewport_top_line() + uint64_t(row), col};
}

void Screen::scroll_viewport(int64_t delta) {
  if (on_alt()) return;
  const int64_t hist = int64_t(primary_.history());
  // A negative delta goes back into the history: from offset 5, -3 gives 8, and 10 gives -5,
  // clamped to 0.
  int64_t off = int64_t(viewport_offset()) - delta;
  off = std::clamp<int64_t>(off, 0, hist);
  // At the bottom the line is unset, not stored: a stored line would stay behind as new output
  // moves the screen on.
  if (off == 0) viewport_top_.reset();
  else viewport_top_ = primary_.screen_top() - uint64_t(off);
}

void Screen::scroll_viewport_to(uint64_t row_from_top) {
  if (on_alt()) return;
  const uint64_t hist = primary_.history();
  // Rows count from the oldest kept line, as in Terminal::scrollbar(), and a row at or past the
  // history's length means the bottom.
  const uint64_t r = std::min(row_from_top, hist);
  if (r >= hist) viewport_top_.reset();
  else viewport_top_ = primary_.first_line() + r;
}

void Screen::show_line(uint64_t line) {
  if (on_alt()) return;
  const int rows = this->rows();
  const uint64_t top = viewport_top_line();
  if (line >= top && line < top + uint64_t(rows)) return;
  if (line >= primary_.screen_top()) {
    viewport_top_.reset();
    return;
  }
  const uint64_t want = line > uint64_t(rows / 2) ? line - uint64_t(rows / 2) : 0;
  viewport_top_ = std::max(want, primary_.first_line());
}

// ---- text and checks ----

std::string Screen::line_text(const Row& r, int from, int to) const {
  const int cols = active_->cols();
  if (to < 0 || to > cols) to = cols;
  std::string out;
  // Only empty cells (cp 0) are cut from the end; a stored space is kept. Empty cells before the
  // last character come out as spaces.
  int end = to;
  while (end > from && r.cells[end - 1].cp == 0) --end;
  auto put = [&out](uint32_t cp) { append_utf8(out, cp); };
  for (int x = from; x < end; ++x) {
    const Cell& c = r.cells[x];
    // The second half of a wide character and the filler at a margin hold no text of their own, so
    // a wide character is written once.
    if (c.flags & (kWideTail | kWrapSpacer)) continue;
    put(c.cp == 0 ? ' ' : c.cp);
    for (int i = 0; i < c.extra; ++i) put(r.extras[size_t(c.extra_at) + size_t(i)]);
  }
  return out;
}

// Returns the first broken rule found, over both grids and their history.
std::string Screen::check_invariants(size_t link_count) const {
  const int cols = primary_.cols();
  for (const Grid* g : {&primary_, &alt_}) {
    if (g->cols() != cols || g->rows() != primary_.rows()) return "grid size differs";
    if (g->recount_history_bytes() != g->history_bytes()) return "history byte count differs";
    if (g->history() > g->max_history()) return "history over its line limit";
    if (g->history() > 0 && g->history_bytes() > g->max_history_bytes()) return "history over its byte limit";
    bool pins_ok = true;
    g->for_each_pin([&](const Point& p, bool valid) {
      if (valid && (p.col < 0 || p.col >= cols)) pins_ok = false;
    });
    if (!pins_ok) return "pin outside the columns";
    for (size_t i = 0; i < g->total(); ++i) {
      const Row& r = g->line(i);
      for (int x = 0; x < cols; ++x) {
        const Cell& c = r.cells[x];
        if (c.extra && size_t(c.extra_at) + c.extra > r.extras.size()) return "extra code points out of range";
        if ((c.flags & kWide) && (x + 1 >= cols || !(r.cells[x + 1].flags & kWideTail))) return "wide head without tail";
        if ((c.flags & kWideTail) && (x == 0 || !(r.cells[x - 1].flags & kWide))) return "wide tail without head";
        // Cells without a link hold id 0 and are checked as well, so link_count must be at least
        // 1.
        if (c.link >= link_count) return "dangling link id";
      }
    }
  }
  return {};
}

}  // namespace korvane::term::vt
