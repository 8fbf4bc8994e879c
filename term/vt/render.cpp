// Reads for drawing: cursor, scrollbar, mode bits and dirty rows.
#include "term/vt/terminal.h"

namespace korvane::term::vt {

Terminal::Scrollbar Terminal::scrollbar() const {
  Scrollbar s;
  s.total = active_->total();
  s.visible = uint64_t(rows_);
  s.offset = viewport_top_line() - active_->first_line();
  return s;
}

Terminal::CursorState Terminal::cursor_state() const {
  CursorState c;
  c.style = cursor_style_;
  c.blinking = cursor_blink_;
  c.visible = modes_.get(Mode::cursor_visible);
  c.color = cursor_color_;
  const uint64_t line = active_->screen_top() + uint64_t(cy_);
  const uint64_t top = viewport_top_line();
  c.in_viewport = line >= top && line < top + uint64_t(rows_);
  c.row = c.in_viewport ? int(line - top) : 0;
  c.col = cx_;
  c.on_wide_tail = (active_->row(cy_).cells[cx_].flags & kWideTail) != 0;
  return c;
}

uint32_t Terminal::mode_flags() const {
  uint32_t f = 0;
  if (alt_screen()) f |= 1;
  if (modes_.get(Mode::mouse_x10) || modes_.get(Mode::mouse_normal)) f |= 2;
  if (modes_.get(Mode::mouse_button) || modes_.get(Mode::mouse_any)) f |= 6;
  if (modes_.get(Mode::bracketed_paste)) f |= 8;
  if (modes_.get(Mode::focus_events)) f |= 16;
  if (modes_.get(Mode::cursor_keys)) f |= 32;
  if (viewport_offset() == 0) f |= 0x100;
  return f;
}

void Terminal::clear_dirty() {
  for (int y = 0; y < rows_; ++y) {
    if (const Row* r = viewport_row(y)) const_cast<Row*>(r)->flags &= uint16_t(~kRowDirty);
  }
}

}  // namespace korvane::term::vt
