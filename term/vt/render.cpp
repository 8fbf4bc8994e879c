// Reads for drawing: cursor, scrollbar, mode bits and dirty rows.
#include "term/vt/terminal.h"

namespace korvane::term::vt {

Terminal::Scrollbar Terminal::scrollbar() const {
  Scrollbar s;
  const Grid& g = screen_.active();
  s.total = g.total();
  s.visible = uint64_t(screen_.rows());
  s.offset = screen_.viewport_top_line() - g.first_line();
  return s;
}

Terminal::CursorState Terminal::cursor_state() const {
  CursorState c;
  c.style = state_.cursor_style();
  c.blinking = state_.cursor_blinking();
  c.visible = state_.mode(Mode::cursor_visible);
  c.color = colors_.cursor();
  const Grid& g = screen_.active();
  const int cx = state_.cursor_x(), cy = state_.cursor_y();
  const uint64_t line = g.screen_top() + uint64_t(cy);
  const uint64_t top = screen_.viewport_top_line();
  c.in_viewport = line >= top && line < top + uint64_t(screen_.rows());
  c.row = c.in_viewport ? int(line - top) : 0;
  c.col = cx;
  c.on_wide_tail = (g.row(cy).cells[cx].flags & kWideTail) != 0;
  return c;
}

uint32_t Terminal::mode_flags() const {
  uint32_t f = 0;
  if (alt_screen()) f |= 1;
  if (mode(Mode::mouse_x10) || mode(Mode::mouse_normal)) f |= 2;
  // 6 holds bit 2 as well, so testing bit 2 alone finds all four mouse modes.
  if (mode(Mode::mouse_button) || mode(Mode::mouse_any)) f |= 6;
  if (mode(Mode::bracketed_paste)) f |= 8;
  if (mode(Mode::focus_events)) f |= 16;
  if (mode(Mode::cursor_keys)) f |= 32;
  if (screen_.viewport_offset() == 0) f |= 0x100;
  return f;
}

// Copies one viewport row with its colours resolved; false means there is no such row and out is
// untouched. The dirty bit is only reported here and stays set until clear_dirty().
bool Terminal::render_row(int row, RenderRow& out) {
  const Row* r = screen_.viewport_row(row);
  if (!r) return false;
  const int cols = screen_.cols();
  const uint32_t fg = colors_.fg(), bg = colors_.bg();
  out.id = r->id;
  out.flags = uint16_t(r->flags & ~kRowDirty);
  out.dirty = (r->flags & kRowDirty) != 0;
  out.selected = selection_.columns(row);
  out.cells.resize(size_t(cols));
  out.extras.clear();
  const bool searching = search_.searching();
  for (int x = 0; x < cols; ++x) {
    const Cell& c = r->cells[x];
    RenderCell& o = out.cells[size_t(x)];
    o.cp = c.cp;
    o.fg = is_default(c.fg) ? fg : 0xFF000000u | colors_.resolve(c.fg, true);
    o.bg = is_default(c.bg) ? bg : 0xFF000000u | colors_.resolve(c.bg, false);
    // A default underline takes the text colour with a zero top byte, which tells it apart from a
    // colour of its own, marked by 0xFF.
    o.ul = is_default(c.ul) ? (o.fg & 0xFFFFFF) : 0xFF000000u | colors_.resolve(c.ul, true);
    o.style = c.attrs;
    o.flags = uint8_t(c.flags & (kWide | kWideTail | kWrapSpacer));
    if (c.link) o.flags |= 8;
    if (searching) o.flags |= search_.flags(x, row);
    o.extra = c.extra;
    // Extras are packed anew for the whole row, so the index is rebased: after one cell with two
    // extras, the next cell gets 2.
    o.extra_at = uint16_t(out.extras.size());
    for (int i = 0; i < c.extra; ++i) out.extras.push_back(r->extras[size_t(c.extra_at) + size_t(i)]);
  }
  return true;
}

void Terminal::clear_dirty() {
  // On the grid's own rows: a packed row in sight is read through a copy.
  const uint64_t top = screen_.viewport_top_line();
  for (int y = 0; y < screen_.rows(); ++y) screen_.active().clear_dirty(top + uint64_t(y));
}

}  // namespace korvane::term::vt
