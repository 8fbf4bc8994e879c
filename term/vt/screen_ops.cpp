// Screen operations: erase, insert, delete, scroll regions, saved cursors,
// the alternate screens and the resets.
#include <algorithm>

#include "term/vt/state.h"

namespace korvane::term::vt {


// The cursor cell is erased in both partial cases: at column 10 of 80, 0 erases [10, 80) and 1
// erases [0, 11).
void State::erase_line(int how) {
  Row& r = screen_.active().row(cy_);
  int from = 0, to = cols_;
  if (how == 0) from = cx_;
  else if (how == 1) to = cx_ + 1;
  else if (how != 2) return;
  screen_.erase_cells(r, from, to, pen_.bg);
}

void State::erase_display(int how) {
  Grid& g = screen_.active();
  switch (how) {
    case 0:
      // The cursor's row goes through erase_line(), which handles a wide character cut at the
      // cursor; the other rows are cleared whole.
      erase_line(0);
      for (int y = cy_ + 1; y < rows_; ++y) g.clear_row(g.row(y), pen_.bg);
      break;
    case 1:
      for (int y = 0; y < cy_; ++y) g.clear_row(g.row(y), pen_.bg);
      erase_line(1);
      break;
    case 2:
      for (int y = 0; y < rows_; ++y) g.clear_row(g.row(y), pen_.bg);
      pending_wrap_ = false;
      break;
    case 3:
      // erase_history() works on the primary grid whichever one shows, so without this test a
      // program on the alternate screen would drop the primary scrollback.
      if (!screen_.on_alt()) screen_.erase_history();
      break;
    default: break;
  }
}

void State::erase_chars(int n) {
  Row& r = screen_.active().row(cy_);
  screen_.erase_cells(r, cx_, std::min(cols_, cx_ + n), pen_.bg);
  pending_wrap_ = false;
}

void State::insert_chars(int n) {
  Row& r = screen_.active().row(cy_);
  n = std::min(n, cols_ - cx_);
  screen_.insert_cells(r, cx_, n, pen_.bg);
  // The row's end has changed, so it no longer runs on into the next row; with the mark left,
  // search and selection would still join the two.
  r.flags &= uint16_t(~kRowWrapped);
  pending_wrap_ = false;
}

void State::delete_chars(int n) {
  Row& r = screen_.active().row(cy_);
  screen_.delete_cells(r, cx_, n, pen_.bg);
  r.flags &= uint16_t(~kRowWrapped);
  pending_wrap_ = false;
}

void State::insert_lines(int n) {
  // Outside the scroll region nothing happens. Inside it, only the rows from the cursor to the
  // region's bottom move.
  if (cy_ < top_ || cy_ > bottom_) return;
  screen_.active().scroll_down(cy_, bottom_, n, pen_.bg);
  cx_ = 0;
  pending_wrap_ = false;
}

void State::delete_lines(int n) {
  if (cy_ < top_ || cy_ > bottom_) return;
  screen_.active().scroll_up(cy_, bottom_, n, pen_.bg, false);
  cx_ = 0;
  pending_wrap_ = false;
}

void State::scroll_up(int n) { screen_.active().scroll_up(top_, bottom_, n, pen_.bg, false); }
void State::scroll_down(int n) { screen_.active().scroll_down(top_, bottom_, n, pen_.bg); }

void State::set_scroll_region(int top, int bottom) {
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_ - 1);
  // Both ends are zero-based and inclusive, and a region needs two rows. On 24 rows, 5 to 99
  // becomes 5 to 23, while 30 to 99 is ignored and the old region stays.
  if (top >= bottom) return;
  top_ = top;
  bottom_ = bottom;
  move_to_origin(0, 0);
}

void State::save_cursor() {
  // Each screen has its own slot, so a save on the alternate screen leaves the primary one's
  // alone.
  SavedCursor& s = screen_.on_alt() ? saved_alt_ : saved_primary_;
  s.x = cx_;
  s.y = cy_;
  s.pen = pen_;
  s.charsets = charsets_;
  s.origin = modes_.get(Mode::origin);
  s.autowrap = modes_.get(Mode::autowrap);
  s.valid = true;
}

void State::restore_cursor() {
  SavedCursor& s = screen_.on_alt() ? saved_alt_ : saved_primary_;
  if (!s.valid) {
    pen_ = Pen{};
    charsets_ = Charsets{};
    modes_.set(Mode::origin, false);
    move_to(0, 0);
    return;
  }
  pen_ = s.pen;
  // The link table may be shorter than at the time of the save; an id past its end would put
  // dangling links into new cells.
  if (pen_.link >= links_.size()) pen_.link = 0;
  charsets_ = s.charsets;
  modes_.set(Mode::origin, s.origin);
  modes_.set(Mode::autowrap, s.autowrap);
  move_to(s.x, s.y);
  // The restored cursor sits on the last column, not past it: the next
  // character overwrites that column, as in tmux and libvterm.
  pending_wrap_ = false;
}

void State::enter_alt(bool clear, bool save) {
  if (screen_.on_alt()) return;
  // The saved slot is chosen by the active screen, so this has to come before use_alt().
  if (save) save_cursor();
  primary_cx_ = cx_;
  primary_cy_ = cy_;
  // The owner is told while the old grid is still the active one.
  owner_.screen_switching();
  Grid& alt = screen_.alt();
  if (clear) {
    for (int y = 0; y < rows_; ++y) alt.clear_row(alt.row(y), kDefaultColor);
  }
  screen_.use_alt(true);
}

void State::leave_alt(bool restore) {
  if (!screen_.on_alt()) return;
  owner_.screen_switching();
  // Switched before restore_cursor(), which then reads the primary slot.
  screen_.use_alt(false);
  if (restore) restore_cursor();
}

void State::screen_alignment() {
  Grid& g = screen_.active();
  for (int y = 0; y < rows_; ++y) {
    Row& r = g.row(y);
    // Clearing first gives the letters default colours, whatever the pen holds.
    g.clear_row(r, kDefaultColor);
    for (int x = 0; x < cols_; ++x) r.cells[x].cp = 'E';
  }
  top_ = 0;
  bottom_ = rows_ - 1;
  modes_.set(Mode::origin, false);
  move_to(0, 0);
}

void State::soft_reset() {
  modes_.set(Mode::insert, false);
  modes_.set(Mode::origin, false);
  modes_.set(Mode::autowrap, true);
  modes_.set(Mode::cursor_visible, true);
  modes_.set(Mode::cursor_keys, false);
  modes_.set(Mode::keypad_app, false);
  top_ = 0;
  bottom_ = rows_ - 1;
  pen_ = Pen{};
  charsets_ = Charsets{};
  // Invalid slots make the next restore_cursor() use the defaults. The cells and the cursor
  // position are not touched here.
  saved_primary_ = SavedCursor{};
  saved_alt_ = SavedCursor{};
  pending_wrap_ = false;
}

}  // namespace korvane::term::vt
