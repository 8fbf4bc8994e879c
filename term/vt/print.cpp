// Printing and the C0 and ESC controls: the hot path of the emulator.
#include <algorithm>

#include "term/vt/charsets.h"
#include "term/vt/state.h"
#include "term/vt/width.h"

namespace korvane::term::vt {


Cell State::pen_cell(uint32_t cp) const {
  Cell c;
  c.cp = cp;
  c.set_pen(pen_);
  c.flags = semantic_;
  return c;
}

// Soft-wraps to the next row. The old row is flagged before index(), which may scroll it away from
// cy_, and the new one after, so that reflow can join the two again. The prompt state is read
// first too, and carried over unless output is being printed.
void State::wrap_line() {
  const bool prompt = (screen_.active().row(cy_).flags & (kRowPrompt | kRowPromptCont)) &&
                      semantic_ != semantic_bits(Semantic::output);
  screen_.active().row(cy_).flags |= kRowWrapped;
  index();
  cx_ = 0;
  pending_wrap_ = false;
  screen_.active().row(cy_).flags |= prompt ? kRowContinued | kRowPromptCont : kRowContinued;
}

// Goes through put_char when a character set, a single shift or insert mode needs each character
// handled alone; otherwise it fills whole row segments.
void State::print_ascii(const uint8_t* s, size_t n) {
  if (charsets_.g[charsets_.gl] != 'B' || charsets_.single_shift >= 0 || modes_.get(Mode::insert)) {
    for (size_t i = 0; i < n; ++i) {
      char set = charsets_.g[charsets_.gl];
      if (charsets_.single_shift >= 0) {
        set = charsets_.g[size_t(charsets_.single_shift)];
        charsets_.single_shift = -1;
      }
      put_char(map_charset(set, s[i]), 1);
    }
    grapheme_state_ = 0;
    return;
  }
  Grid& g = screen_.active();
  const bool wrap = modes_.get(Mode::autowrap);
  while (n > 0) {
    // The wrap is deferred: 80 characters on an 80-column row leave the cursor on the last column
    // with pending_wrap_ set, and only the 81st moves on. A full bottom line thus does not scroll
    // early.
    if (pending_wrap_) wrap_line();
    Row& r = g.row(cy_);
    const size_t avail = size_t(cols_ - cx_);
    size_t k = std::min(n, avail);
    const uint8_t* src = s;
    if (!wrap && n > avail) {
      // Without autowrap the last column takes the run's last character.
      k = avail;
      screen_.fix_wide_at(r, cx_);
      screen_.fix_wide_at(r, cols_ - 1);
      Cell t = pen_cell(0);
      Cell* c = r.cells + cx_;
      // With 80 columns, cx_ 77 and "abcde", avail is 3: a and b are written here and e goes to
      // column 79.
      for (size_t i = 0; i + 1 < k; ++i) {
        t.cp = src[i];
        c[i] = t;
      }
      t.cp = s[n - 1];
      c[k - 1] = t;
      r.flags |= kRowDirty;
      if (pen_.link) r.flags |= kRowHasLink;
      last_cp_ = s[n - 1];
      cx_ = cols_ - 1;
      break;
    }
    // Only the ends of the segment can cut a wide character in half, so only they are repaired;
    // pairs wholly inside are overwritten.
    screen_.fix_wide_at(r, cx_);
    screen_.fix_wide_at(r, cx_ + int(k) - 1);
    // Template first, then the characters: building each cell in a local and
    // copying it stalls on store forwarding.
    const Cell t = pen_cell(0);
    Cell* c = r.cells + cx_;
    std::fill_n(c, k, t);
    for (size_t i = 0; i < k; ++i) c[i].cp = src[i];
    r.flags |= kRowDirty;
    if (pen_.link) r.flags |= kRowHasLink;
    last_cp_ = src[k - 1];
    cx_ += int(k);
    s += k;
    n -= k;
    if (cx_ >= cols_) {
      cx_ = cols_ - 1;
      pending_wrap_ = wrap;
    }
  }
  cluster_prev_ = last_cp_;
  grapheme_state_ = 0;
}

void State::put_char(uint32_t cp, int width) {
  Grid& g = screen_.active();
  if (pending_wrap_) wrap_line();
  if (width == 2) {
    if (cols_ < 2) return;
    if (cx_ == cols_ - 1) {
      if (modes_.get(Mode::autowrap)) {
        // A wide character cannot straddle rows. The spacer marks the unused last column, so
        // reflow drops it when joining rows instead of keeping a gap.
        Row& r = g.row(cy_);
        screen_.fix_wide_at(r, cx_);
        r.cells[cx_] = blank_cell(kDefaultColor);
        r.cells[cx_].flags = kWrapSpacer;
        wrap_line();
      } else {
        cx_ = cols_ - 2;
      }
    }
  }
  // Looked up only now, because wrap_line may have changed cy_ or scrolled the grid.
  Row& r = g.row(cy_);
  if (modes_.get(Mode::insert)) {
    screen_.insert_cells(r, cx_, width, pen_.bg);
  }
  screen_.fix_wide_at(r, cx_);
  if (width == 2) screen_.fix_wide_at(r, cx_ + 1);
  r.cells[cx_] = pen_cell(cp);
  if (width == 2) {
    r.cells[cx_].flags |= kWide;
    Cell tail = pen_cell(0);
    tail.flags |= kWideTail;
    r.cells[cx_ + 1] = tail;
  }
  r.flags |= kRowDirty;
  if (pen_.link) r.flags |= kRowHasLink;
  last_cp_ = cp;
  cluster_prev_ = cp;
  cx_ += width;
  if (cx_ >= cols_) {
    cx_ = cols_ - 1;
    pending_wrap_ = modes_.get(Mode::autowrap);
  }
}

// Adds a code point to the cell printed before the cursor. With a wrap pending that is the cell
// under the cursor itself. At column 0 it is the end of the previous row, but only if this row
// continues it; otherwise the code point is dropped.
void State::attach_to_previous(uint32_t cp, bool widen) {
  Grid& g = screen_.active();
  int x = pending_wrap_ ? cx_ : cx_ - 1;
  int y = cy_;
  if (x < 0) {
    if (y > 0 && (g.row(y).flags & kRowContinued)) {
      --y;
      x = cols_ - 1;
      if (g.row(y).cells[x].flags & kWrapSpacer) --x;
    } else {
      return;
    }
  }
  Row& r = g.row(y);
  // Extra code points belong to the head of a wide pair, not its tail.
  if ((r.cells[x].flags & kWideTail) && x > 0) --x;
  Cell& c = r.cells[x];
  if (c.cp == 0) return;
  g.add_extra(r, c, cp);
  r.flags |= kRowDirty;
  // A cluster that turns into an emoji (a flag pair, a presentation selector)
  // takes two cells when the cell after it is the cursor's.
  if (widen && !(c.flags & kWide) && y == cy_ && x == cx_ - 1 && !pending_wrap_ && cx_ < cols_) {
    screen_.fix_wide_at(r, cx_);
    c.flags |= kWide;
    // The tail copies the head's colours and link but no text, so the extra code points stay with
    // the head alone.
    Cell tail = c;
    tail.cp = 0;
    tail.extra = 0;
    tail.flags = uint8_t((c.flags & kSemanticMask) | kWideTail);
    r.cells[cx_] = tail;
    ++cx_;
    if (cx_ >= cols_) {
      cx_ = cols_ - 1;
      pending_wrap_ = modes_.get(Mode::autowrap);
    }
  }
}

// Each code point joins the current cluster, or attaches to the previous cell if it has no width,
// or is written directly, or is left to put_char, tried in that order. cluster_prev_ and
// grapheme_state_ persist, so a cluster may be split between calls.
void State::print(const uint32_t* cps, size_t n) {
  const bool clusters = modes_.get(Mode::grapheme_cluster);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = cps[i];
    const int w = char_width(cp);
    if (clusters && cluster_prev_ != 0) {
      if (!grapheme_break(cluster_prev_, cp, &grapheme_state_)) {
        const bool regional = cp >= 0x1F1E6 && cp <= 0x1F1FF;
        attach_to_previous(cp, cp == 0xFE0F || regional);
        cluster_prev_ = cp;
        continue;
      }
      grapheme_state_ = 0;
    }
    if (w == 0) {
      attach_to_previous(cp);
      cluster_prev_ = cp;
      continue;
    }
    // This text is not mapped through a charset, yet it uses up a single shift, which covers one
    // character.
    if (charsets_.single_shift >= 0) charsets_.single_shift = -1;
    // Fast path: the character fits in the row, no insert mode, no wide
    // character under it to repair.
    if (!pending_wrap_ && cx_ + w < cols_ && !modes_.get(Mode::insert)) {
      Row& r = screen_.active().row(cy_);
      Cell* c = r.cells + cx_;
      // c[w] is looked at because a tail there would lose its head at c[w - 1]. The strict cx_ + w
      // < cols_ keeps it inside the row and leaves the last column to put_char, which sets the
      // pending wrap.
      if (!((c[0].flags | c[w - 1].flags | c[w].flags) & (kWide | kWideTail))) {
        Cell t = pen_cell(cp);
        if (w == 2) {
          t.flags |= kWide;
          c[0] = t;
          t.cp = 0;
          t.flags = uint8_t(semantic_ | kWideTail);
          c[1] = t;
        } else {
          c[0] = t;
        }
        r.flags |= kRowDirty;
        if (pen_.link) r.flags |= kRowHasLink;
        last_cp_ = cluster_prev_ = cp;
        cx_ += w;
        continue;
      }
    }
    put_char(cp, w);
  }
}

// last_cp_ is already mapped through the charset, so it goes straight to put_char.
void State::repeat_last(int n) {
  if (last_cp_ == 0 || last_cp_ < 0x20) return;
  const int w = char_width(last_cp_);
  if (w == 0) return;
  // One screenful bounds the work: at 80 by 24, at most 1920 characters.
  n = std::min(n, cols_ * rows_);
  const uint32_t cp = last_cp_;
  for (int i = 0; i < n; ++i) put_char(cp, w);
}

// ---- controls ----

void State::execute(uint8_t c) {
  // A control ends the cluster, so the next code point is not tested against the text before it.
  cluster_prev_ = 0;
  switch (c) {
    case 0x07:
      if (sink_) sink_->bell();
      break;
    case 0x08:  // BS
      // With a wrap pending the cursor counts as past the last column, so BS only cancels the wrap
      // and cx_ stays.
      if (pending_wrap_) pending_wrap_ = false;
      else if (cx_ > 0) --cx_;
      break;
    case 0x09: tab_forward(1); break;
    case 0x0A: case 0x0B: case 0x0C:
      index();
      if (modes_.get(Mode::linefeed_newline)) carriage_return();
      break;
    case 0x0D: carriage_return(); break;
    case 0x0E: charsets_.gl = 1; break;  // SO
    case 0x0F: charsets_.gl = 0; break;  // SI
    default: break;
  }
}

void State::index() {
  pending_wrap_ = false;
  // Only the bottom margin scrolls. A cursor below the region moves down to the last row and stops
  // there.
  if (cy_ == bottom_) {
    const bool full = top_ == 0 && bottom_ == rows_ - 1;
    screen_.active().scroll_up(top_, bottom_, 1, pen_.bg, full && !screen_.on_alt());
  } else if (cy_ < rows_ - 1) {
    ++cy_;
  }
}

void State::reverse_index() {
  pending_wrap_ = false;
  if (cy_ == top_) {
    screen_.active().scroll_down(top_, bottom_, 1, pen_.bg);
  } else if (cy_ > 0) {
    --cy_;
  }
}

void State::move_to(int x, int y) {
  cx_ = std::clamp(x, 0, cols_ - 1);
  cy_ = std::clamp(y, 0, rows_ - 1);
  pending_wrap_ = false;
}

void State::move_to_origin(int x, int y) {
  if (modes_.get(Mode::origin)) {
    cx_ = std::clamp(x, 0, cols_ - 1);
    // With margins at rows 5 and 10, y 2 gives row 7 and y 20 stops at row 10.
    cy_ = std::clamp(y + top_, top_, bottom_);
    pending_wrap_ = false;
  } else {
    move_to(x, y);
  }
}

void State::tab_forward(int n) {
  if (pending_wrap_) return;  // the tab stays pending with the wrap
  while (n-- > 0 && cx_ < cols_ - 1) {
    int x = cx_ + 1;
    while (x < cols_ && !tabs_.at(x)) ++x;
    cx_ = std::min(x, cols_ - 1);
  }
}

void State::tab_backward(int n) {
  pending_wrap_ = false;
  while (n-- > 0 && cx_ > 0) {
    int x = cx_ - 1;
    while (x > 0 && !tabs_.at(x)) --x;
    cx_ = x;
  }
}

void State::esc_dispatch(const Sequence& seq) {
  cluster_prev_ = 0;
  const char i0 = seq.inter[0];
  if (i0 == 0) {
    switch (seq.final) {
      case '7': save_cursor(); break;
      case '8': restore_cursor(); break;
      case 'D': index(); break;
      case 'E': index(); carriage_return(); break;
      case 'H': tabs_.set(cx_, true); break;
      case 'M': reverse_index(); break;
      case 'c': owner_.full_reset(); break;
      case '=': modes_.set(Mode::keypad_app, true); break;
      case '>': modes_.set(Mode::keypad_app, false); break;
      case 'N': charsets_.single_shift = 2; break;
      case 'O': charsets_.single_shift = 3; break;
      case 'n': charsets_.gl = 2; break;  // LS2
      case 'o': charsets_.gl = 3; break;  // LS3
      default: break;
    }
    return;
  }
  if (i0 == '#' && seq.final == '8') {
    screen_alignment();
    return;
  }
  if (i0 == '(' || i0 == ')' || i0 == '*' || i0 == '+') {
    const size_t slot = size_t(i0 == '(' ? 0 : i0 == ')' ? 1 : i0 == '*' ? 2 : 3);
    const char f = seq.final;
    // Other designators fall back to 'B', the set print_ascii can write without mapping.
    charsets_.g[slot] = (f == '0' || f == 'A') ? f : 'B';
  }
}

}  // namespace korvane::term::vt
