// Screen operations: erase, insert, delete, scroll regions, saved cursors,
// the alternate screens and the resets.
#include <algorithm>

#include "term/vt/terminal.h"

namespace korvane::term::vt {


void Terminal::erase_line(int how) {
  Grid& g = *active_;
  Row& r = g.row(cy_);
  int from = 0, to = cols_;
  // Starting on the second half of a wide character leaves that character.
  if (how == 0) from = (r.cells[cx_].flags & kWideTail) ? cx_ + 1 : cx_;
  else if (how == 1) to = cx_ + 1;
  else if (how != 2) return;
  if (from >= to) return;
  if (from > 0) fix_wide_at(r, from);
  if (to < cols_) fix_wide_at(r, to - 1);
  g.clear_cells(r, from, to, pen_.bg);
}

void Terminal::erase_display(int how) {
  Grid& g = *active_;
  switch (how) {
    case 0:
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
      if (active_ == primary_.get()) {
        primary_->clear_history();
        viewport_top_.reset();
      }
      break;
    default: break;
  }
}

void Terminal::erase_chars(int n) {
  Row& r = active_->row(cy_);
  // Starting on the second half of a wide character leaves that character:
  // the range loses that cell rather than reaching one further.
  const int from = (r.cells[cx_].flags & kWideTail) ? cx_ + 1 : cx_;
  const int to = std::min(cols_, cx_ + n);
  if (from < to) {
    fix_wide_at(r, from);
    if (to < cols_) fix_wide_at(r, to - 1);
    active_->clear_cells(r, from, to, pen_.bg);
  }
  pending_wrap_ = false;
}

void Terminal::shift_right(Row& r, int n) {
  // A wide character moves whole, as in xterm; only one split by the cursor or
  // pushed half over the right edge is blanked.
  if (r.cells[cx_].flags & kWideTail) erase_wide_pair(r, cx_);
  if (cols_ - n - 1 >= cx_ && (r.cells[cols_ - n - 1].flags & kWide)) erase_wide_pair(r, cols_ - n - 1);
  std::move_backward(r.cells + cx_, r.cells + cols_ - n, r.cells + cols_);
  active_->clear_cells(r, cx_, cx_ + n, pen_.bg);
}

void Terminal::insert_chars(int n) {
  Row& r = active_->row(cy_);
  n = std::min(n, cols_ - cx_);
  shift_right(r, n);
  r.flags &= uint16_t(~kRowWrapped);
  pending_wrap_ = false;
}

void Terminal::delete_chars(int n) {
  Row& r = active_->row(cy_);
  n = std::min(n, cols_ - cx_);
  // A wide character the range ends inside is deleted whole, so the first
  // kept cell starts a character and moves as it is; one split by the cursor
  // is blanked.
  if (cx_ + n < cols_ && (r.cells[cx_ + n].flags & kWideTail)) ++n;
  erase_wide_pair(r, cx_);
  std::move(r.cells + cx_ + n, r.cells + cols_, r.cells + cx_);
  active_->clear_cells(r, cols_ - n, cols_, pen_.bg);
  r.flags &= uint16_t(~kRowWrapped);
  pending_wrap_ = false;
}

void Terminal::insert_lines(int n) {
  if (cy_ < top_ || cy_ > bottom_) return;
  active_->scroll_down(cy_, bottom_, n, pen_.bg);
  cx_ = 0;
  pending_wrap_ = false;
}

void Terminal::delete_lines(int n) {
  if (cy_ < top_ || cy_ > bottom_) return;
  active_->scroll_up(cy_, bottom_, n, pen_.bg, false);
  cx_ = 0;
  pending_wrap_ = false;
}

void Terminal::scroll_up(int n) { active_->scroll_up(top_, bottom_, n, pen_.bg, false); }
void Terminal::scroll_down(int n) { active_->scroll_down(top_, bottom_, n, pen_.bg); }

void Terminal::set_scroll_region(int top, int bottom) {
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_ - 1);
  if (top >= bottom) return;
  top_ = top;
  bottom_ = bottom;
  move_to_origin(0, 0);
}

void Terminal::save_cursor() {
  SavedCursor& s = active_ == primary_.get() ? saved_primary_ : saved_alt_;
  s.x = cx_;
  s.y = cy_;
  s.pen = pen_;
  s.charsets = charsets_;
  s.origin = modes_.get(Mode::origin);
  s.autowrap = modes_.get(Mode::autowrap);
  s.pending_wrap = pending_wrap_;
  s.valid = true;
}

void Terminal::restore_cursor() {
  SavedCursor& s = active_ == primary_.get() ? saved_primary_ : saved_alt_;
  if (!s.valid) {
    pen_ = Pen{};
    charsets_ = Charsets{};
    modes_.set(Mode::origin, false);
    move_to(0, 0);
    return;
  }
  pen_ = s.pen;
  if (pen_.link >= links_.size()) pen_.link = 0;
  charsets_ = s.charsets;
  modes_.set(Mode::origin, s.origin);
  modes_.set(Mode::autowrap, s.autowrap);
  move_to(s.x, s.y);
  pending_wrap_ = s.pending_wrap && cx_ == cols_ - 1 && s.autowrap;
}

void Terminal::enter_alt(bool clear, bool save) {
  if (active_ == alt_.get()) return;
  if (save) save_cursor();
  primary_cx_ = cx_;
  primary_cy_ = cy_;
  clear_selection();
  active_ = alt_.get();
  if (clear) {
    for (int y = 0; y < rows_; ++y) alt_->clear_row(alt_->row(y), kDefaultColor);
  }
  for (int y = 0; y < rows_; ++y) alt_->row(y).flags |= kRowDirty;
  viewport_top_.reset();
}

void Terminal::leave_alt(bool restore) {
  if (active_ != alt_.get()) return;
  clear_selection();
  active_ = primary_.get();
  for (int y = 0; y < rows_; ++y) primary_->row(y).flags |= kRowDirty;
  if (restore) restore_cursor();
  viewport_top_.reset();
}

void Terminal::screen_alignment() {
  Grid& g = *active_;
  for (int y = 0; y < rows_; ++y) {
    Row& r = g.row(y);
    g.clear_row(r, kDefaultColor);
    for (int x = 0; x < cols_; ++x) r.cells[x].cp = 'E';
  }
  top_ = 0;
  bottom_ = rows_ - 1;
  modes_.set(Mode::origin, false);
  move_to(0, 0);
}

void Terminal::soft_reset() {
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
  saved_primary_ = SavedCursor{};
  saved_alt_ = SavedCursor{};
  pending_wrap_ = false;
}

void Terminal::full_reset() {
  parser_.reset();
  clear_selection();
  search_set({});
  images_primary_->clear(*primary_);
  images_alt_->clear(*alt_);
  // The grids stay (owners hold pins into them); their content goes.
  primary_->reset();
  alt_->reset();
  active_ = primary_.get();
  cx_ = cy_ = 0;
  pending_wrap_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  pen_ = Pen{};
  semantic_ = 0;
  modes_.reset();
  saved_modes_.clear();
  charsets_ = Charsets{};
  saved_primary_ = SavedCursor{};
  saved_alt_ = SavedCursor{};
  tabs_.assign(size_t(cols_), false);
  for (int x = 0; x < cols_; x += 8) tabs_[size_t(x)] = true;
  last_cp_ = 0;
  grapheme_state_ = 0;
  cursor_style_ = default_cursor_style_;
  cursor_blink_ = default_cursor_blink_;
  kitty_ = {};
  modify_other_keys_ = 0;
  title_.clear();
  title_stack_.clear();
  cwd_.clear();
  links_.assign(1, std::string());
  link_ids_.clear();
  link_bytes_ = 0;
  palette_ = default_palette_;
  fg_ = default_fg_;
  bg_ = default_bg_;
  cursor_color_ = default_cursor_color_;
  viewport_top_.reset();
  if (sink_) sink_->reset();
}

}  // namespace korvane::term::vt
