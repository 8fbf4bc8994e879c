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

bool Terminal::render_row(int row, RenderRow& out) {
  const Row* r = viewport_row(row);
  if (!r) return false;
  out.id = r->id;
  out.flags = uint16_t(r->flags & ~kRowDirty);
  out.dirty = (r->flags & kRowDirty) != 0;
  out.selected = selected_columns(row);
  out.cells.resize(size_t(cols_));
  out.extras.clear();
  const bool searching = !search_text_.empty();
  for (int x = 0; x < cols_; ++x) {
    const Cell& c = r->cells[x];
    RenderCell& o = out.cells[size_t(x)];
    o.cp = c.cp;
    o.fg = is_default(c.fg) ? fg_ : 0xFF000000u | resolve(c.fg, true);
    o.bg = is_default(c.bg) ? bg_ : 0xFF000000u | resolve(c.bg, false);
    o.ul = is_default(c.ul) ? (o.fg & 0xFFFFFF) : 0xFF000000u | resolve(c.ul, true);
    o.style = c.attrs;
    o.flags = uint8_t(c.flags & (kWide | kWideTail | kWrapSpacer));
    if (c.link) o.flags |= 8;
    if (searching) o.flags |= search_flags(x, row);
    o.extra = c.extra;
    o.extra_at = uint16_t(out.extras.size());
    for (int i = 0; i < c.extra; ++i) out.extras.push_back(r->extras[size_t(c.extra_at) + size_t(i)]);
  }
  return true;
}

void Terminal::clear_dirty() {
  for (int y = 0; y < rows_; ++y) {
    if (const Row* r = viewport_row(y)) const_cast<Row*>(r)->flags &= uint16_t(~kRowDirty);
  }
}

}  // namespace korvane::term::vt
