#include "term/vt/terminal.h"

#include <algorithm>
#include <limits>

#include "term/vt/charsets.h"
#include "term/vt/palette.h"
#include "term/vt/width.h"

namespace korvane::term::vt {

uint64_t scrollback_line_limit(uint64_t configured_lines, int cols) {
  const uint64_t extra = 47000u / uint64_t(std::max(cols, 1)) + 64u;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  return configured_lines > max - extra ? max : configured_lines + extra;
}

std::expected<std::unique_ptr<Terminal>, TermError> Terminal::create(const Config& config) {
  if (config.cols < 1 || config.cols > 1000 || config.rows < 1 || config.rows > 500) {
    return std::unexpected(TermError::invalid_size);
  }
  if (config.scrollback_lines < 1000 || config.scrollback_lines > 1000000 || config.cell_width < 1 ||
      config.cell_height < 1) {
    return std::unexpected(TermError::invalid_config);
  }
  return std::unique_ptr<Terminal>(new Terminal(config));
}

Terminal::Terminal(const Config& config)
    : config_(config), cols_(config.cols), rows_(config.rows), cell_w_(config.cell_width),
      cell_h_(config.cell_height) {
  primary_ = std::make_unique<Grid>(cols_, rows_, scrollback_line_limit(config_.scrollback_lines, cols_),
                                    config_.scrollback_bytes);
  alt_ = std::make_unique<Grid>(cols_, rows_, 0, 0);
  active_ = primary_.get();
  images_primary_ = std::make_unique<ImageStore>(config_.image_bytes);
  images_alt_ = std::make_unique<ImageStore>(config_.image_bytes);
  bottom_ = rows_ - 1;
  default_palette_ = xterm_palette();
  palette_ = default_palette_;
  tabs_.assign(size_t(cols_), false);
  for (int x = 0; x < cols_; x += 8) tabs_[size_t(x)] = true;
  modes_.set(Mode::grapheme_cluster, true);
}

Terminal::~Terminal() = default;

void Terminal::write(std::span<const uint8_t> bytes) {
  matches_stale_ = true;
  parser_.feed(bytes.data(), bytes.size(), *this);
}

void Terminal::reply(std::string_view bytes) {
  if (config_.replies && sink_) sink_->reply(bytes);
}

// ---- printing ----

Cell Terminal::pen_cell(uint32_t cp) const {
  Cell c;
  c.cp = cp;
  c.set_pen(pen_);
  c.flags = semantic_;
  return c;
}

void Terminal::fix_wide_at(Row& r, int x) {
  Cell& c = r.cells[x];
  if ((c.flags & kWideTail) && x > 0) {
    Cell& head = r.cells[x - 1];
    head.cp = 0;
    head.extra = 0;
    head.flags &= uint8_t(~kWide);
  }
  if ((c.flags & kWide) && x + 1 < cols_) {
    Cell& tail = r.cells[x + 1];
    tail.cp = 0;
    tail.flags &= uint8_t(~kWideTail);
  }
}

void Terminal::erase_wide_pair(Row& r, int x) {
  if (x < 0 || x >= cols_) return;
  int head = -1;
  if (r.cells[x].flags & kWide) head = x;
  else if ((r.cells[x].flags & kWideTail) && x > 0) head = x - 1;
  if (head < 0) return;
  for (int k = head; k <= head + 1 && k < cols_; ++k) {
    Cell& c = r.cells[k];
    c.cp = 0;
    c.extra = 0;
    c.flags &= uint8_t(~(kWide | kWideTail));
  }
}

void Terminal::wrap_line() {
  const bool prompt = (active_->row(cy_).flags & (kRowPrompt | kRowPromptCont)) &&
                      semantic_ != semantic_bits(Semantic::output);
  active_->row(cy_).flags |= kRowWrapped;
  index();
  cx_ = 0;
  pending_wrap_ = false;
  active_->row(cy_).flags |= prompt ? kRowContinued | kRowPromptCont : kRowContinued;
}

void Terminal::print_ascii(const uint8_t* s, size_t n) {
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
  Grid& g = *active_;
  const bool wrap = modes_.get(Mode::autowrap);
  while (n > 0) {
    if (pending_wrap_) wrap_line();
    Row& r = g.row(cy_);
    const size_t avail = size_t(cols_ - cx_);
    size_t k = std::min(n, avail);
    const uint8_t* src = s;
    if (!wrap && n > avail) {
      // Without autowrap the last column takes the run's last character.
      k = avail;
      fix_wide_at(r, cx_);
      fix_wide_at(r, cols_ - 1);
      Cell t = pen_cell(0);
      Cell* c = r.cells + cx_;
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
    fix_wide_at(r, cx_);
    fix_wide_at(r, cx_ + int(k) - 1);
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

void Terminal::put_char(uint32_t cp, int width) {
  Grid& g = *active_;
  if (pending_wrap_) wrap_line();
  if (width == 2) {
    if (cols_ < 2) return;
    if (cx_ == cols_ - 1) {
      if (modes_.get(Mode::autowrap)) {
        Row& r = g.row(cy_);
        fix_wide_at(r, cx_);
        r.cells[cx_] = blank_cell(kDefaultColor);
        r.cells[cx_].flags = kWrapSpacer;
        wrap_line();
      } else {
        cx_ = cols_ - 2;
      }
    }
  }
  Row& r = g.row(cy_);
  if (modes_.get(Mode::insert)) {
    const int n = width;
    erase_wide_pair(r, cx_);
    if (cols_ - n - 1 >= cx_) erase_wide_pair(r, cols_ - n - 1);
    for (int x = cols_ - 1; x >= cx_ + n; --x) r.cells[x] = r.cells[x - n];
  }
  fix_wide_at(r, cx_);
  if (width == 2) fix_wide_at(r, cx_ + 1);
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

void Terminal::attach_to_previous(uint32_t cp, bool widen) {
  Grid& g = *active_;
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
  if ((r.cells[x].flags & kWideTail) && x > 0) --x;
  Cell& c = r.cells[x];
  if (c.cp == 0) return;
  g.add_extra(r, c, cp);
  r.flags |= kRowDirty;
  // A cluster that turns into an emoji (a flag pair, a presentation selector)
  // takes two cells when the cell after it is the cursor's.
  if (widen && !(c.flags & kWide) && y == cy_ && x == cx_ - 1 && !pending_wrap_ && cx_ < cols_) {
    fix_wide_at(r, cx_);
    c.flags |= kWide;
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

void Terminal::print(const uint32_t* cps, size_t n) {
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
    if (charsets_.single_shift >= 0) charsets_.single_shift = -1;
    // Fast path: the character fits in the row, no insert mode, no wide
    // character under it to repair.
    if (!pending_wrap_ && cx_ + w < cols_ && !modes_.get(Mode::insert)) {
      Row& r = active_->row(cy_);
      Cell* c = r.cells + cx_;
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

void Terminal::repeat_last(int n) {
  if (last_cp_ == 0 || last_cp_ < 0x20) return;
  const int w = char_width(last_cp_);
  if (w == 0) return;
  n = std::min(n, cols_ * rows_);
  const uint32_t cp = last_cp_;
  for (int i = 0; i < n; ++i) put_char(cp, w);
}

// ---- controls ----

void Terminal::execute(uint8_t c) {
  cluster_prev_ = 0;
  switch (c) {
    case 0x07:
      if (sink_) sink_->bell();
      break;
    case 0x08:  // BS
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

void Terminal::index() {
  pending_wrap_ = false;
  if (cy_ == bottom_) {
    const bool full = top_ == 0 && bottom_ == rows_ - 1;
    active_->scroll_up(top_, bottom_, 1, pen_.bg, full && active_ == primary_.get());
  } else if (cy_ < rows_ - 1) {
    ++cy_;
  }
}

void Terminal::reverse_index() {
  pending_wrap_ = false;
  if (cy_ == top_) {
    active_->scroll_down(top_, bottom_, 1, pen_.bg);
  } else if (cy_ > 0) {
    --cy_;
  }
}

void Terminal::move_to(int x, int y) {
  cx_ = std::clamp(x, 0, cols_ - 1);
  cy_ = std::clamp(y, 0, rows_ - 1);
  pending_wrap_ = false;
}

void Terminal::move_to_origin(int x, int y) {
  if (modes_.get(Mode::origin)) {
    cx_ = std::clamp(x, 0, cols_ - 1);
    cy_ = std::clamp(y + top_, top_, bottom_);
    pending_wrap_ = false;
  } else {
    move_to(x, y);
  }
}

void Terminal::tab_forward(int n) {
  if (pending_wrap_) return;  // the tab stays pending with the wrap
  while (n-- > 0) {
    int x = cx_ + 1;
    while (x < cols_ && !tabs_[size_t(x)]) ++x;
    cx_ = std::min(x, cols_ - 1);
  }
}

void Terminal::tab_backward(int n) {
  pending_wrap_ = false;
  while (n-- > 0 && cx_ > 0) {
    int x = cx_ - 1;
    while (x > 0 && !tabs_[size_t(x)]) --x;
    cx_ = x;
  }
}

void Terminal::esc_dispatch(const Sequence& seq) {
  cluster_prev_ = 0;
  const char i0 = seq.inter[0];
  if (i0 == 0) {
    switch (seq.final) {
      case '7': save_cursor(); break;
      case '8': restore_cursor(); break;
      case 'D': index(); break;
      case 'E': index(); carriage_return(); break;
      case 'H': tabs_[size_t(cx_)] = true; break;
      case 'M': reverse_index(); break;
      case 'c': full_reset(); break;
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
    charsets_.g[slot] = (f == '0' || f == 'A') ? f : 'B';
  }
}

// ---- screen operations ----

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
  // Starting on the second half of a wide character leaves that character.
  const int from = (r.cells[cx_].flags & kWideTail) ? cx_ + 1 : cx_;
  const int to = std::min(cols_, from + n);
  if (from < cols_) {
    fix_wide_at(r, from);
    if (to < cols_) fix_wide_at(r, to - 1);
    active_->clear_cells(r, from, to, pen_.bg);
  }
  pending_wrap_ = false;
}

void Terminal::insert_chars(int n) {
  Row& r = active_->row(cy_);
  n = std::min(n, cols_ - cx_);
  erase_wide_pair(r, cx_);
  if (cols_ - n - 1 >= cx_) erase_wide_pair(r, cols_ - n - 1);
  std::move_backward(r.cells + cx_, r.cells + cols_ - n, r.cells + cols_);
  active_->clear_cells(r, cx_, cx_ + n, pen_.bg);
  r.flags &= uint16_t(~kRowWrapped);
  pending_wrap_ = false;
}

void Terminal::delete_chars(int n) {
  Row& r = active_->row(cy_);
  n = std::min(n, cols_ - cx_);
  // A wide character is deleted whole.
  if (cx_ + n < cols_ && (r.cells[cx_ + n].flags & kWideTail)) ++n;
  erase_wide_pair(r, cx_);
  if (cx_ + n < cols_) erase_wide_pair(r, cx_ + n);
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
  modes_.set(Mode::grapheme_cluster, true);
  charsets_ = Charsets{};
  saved_primary_ = SavedCursor{};
  saved_alt_ = SavedCursor{};
  tabs_.assign(size_t(cols_), false);
  for (int x = 0; x < cols_; x += 8) tabs_[size_t(x)] = true;
  last_cp_ = 0;
  grapheme_state_ = 0;
  cursor_style_ = default_cursor_style_;
  cursor_blink_ = default_cursor_blink_;
  kitty_stack_.fill(0);
  kitty_top_ = 0;
  modify_other_keys_ = 0;
  title_.clear();
  title_stack_.clear();
  cwd_.clear();
  links_.assign(1, std::string());
  link_ids_.clear();
  palette_ = default_palette_;
  fg_ = default_fg_;
  bg_ = default_bg_;
  cursor_color_ = default_cursor_color_;
  viewport_top_.reset();
  if (sink_) sink_->reset();
}

// ---- size and limits ----

std::expected<void, TermError> Terminal::resize(int cols, int rows, int cell_width, int cell_height) {
  if (cols < 1 || cols > 1000 || rows < 1 || rows > 500 || cell_width < 0 || cell_height < 0) {
    return std::unexpected(TermError::invalid_size);
  }
  if (cell_width > 0) cell_w_ = cell_width;
  if (cell_height > 0) cell_h_ = cell_height;
  if (cols == cols_ && rows == rows_) return {};
  const bool on_alt = active_ == alt_.get();
  // The scrolled-back view follows its content through the reflow.
  std::optional<Grid::PinId> view_pin;
  if (viewport_top_) view_pin = primary_->pin(Point{std::max(*viewport_top_, primary_->first_line()), 0});
  primary_->set_max_history(scrollback_line_limit(config_.scrollback_lines, cols));
  if (on_alt) {
    primary_->resize(cols, rows, true, primary_cx_, primary_cy_);
    alt_->resize(cols, rows, false, cx_, cy_);
  } else {
    primary_->resize(cols, rows, true, cx_, cy_);
    int ax = 0, ay = 0;
    alt_->resize(cols, rows, false, ax, ay);
  }
  cols_ = cols;
  rows_ = rows;
  cx_ = std::clamp(cx_, 0, cols_ - 1);
  cy_ = std::clamp(cy_, 0, rows_ - 1);
  pending_wrap_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  const size_t old = tabs_.size();
  tabs_.resize(size_t(cols_), false);
  for (size_t x = old; x < tabs_.size(); ++x) tabs_[x] = x % 8 == 0;
  for (SavedCursor* s : {&saved_primary_, &saved_alt_}) {
    s->x = std::clamp(s->x, 0, cols_ - 1);
    s->y = std::clamp(s->y, 0, rows_ - 1);
  }
  viewport_top_.reset();
  if (view_pin) {
    if (auto p = primary_->pin_at(*view_pin); p && p->line < primary_->screen_top()) viewport_top_ = p->line;
    primary_->unpin(*view_pin);
  }
  return {};
}

void Terminal::set_scrollback_lines(uint64_t lines) {
  config_.scrollback_lines = uint32_t(std::min<uint64_t>(lines, 1000000));
  primary_->set_max_history(scrollback_line_limit(lines, cols_));
}

void Terminal::set_scrollback_bytes(uint64_t bytes) {
  config_.scrollback_bytes = bytes;
  primary_->set_max_history_bytes(bytes);
}

void Terminal::clear_scrollback() {
  const uint64_t keep = primary_->max_history_bytes();
  primary_->set_max_history_bytes(0);
  primary_->set_max_history_bytes(keep);
  viewport_top_.reset();
}

void Terminal::set_mode(Mode m, bool on) { modes_.set(m, on); }

void Terminal::set_default_cursor(CursorStyle style, bool blink) {
  default_cursor_style_ = style;
  default_cursor_blink_ = blink;
  cursor_style_ = style;
  cursor_blink_ = blink;
}

// ---- viewport ----

size_t Terminal::viewport_offset() const {
  if (!viewport_top_ || active_ != primary_.get()) return 0;
  const uint64_t screen_top = primary_->screen_top();
  const uint64_t top = std::max(*viewport_top_, primary_->first_line());
  return top >= screen_top ? 0 : size_t(screen_top - top);
}

void Terminal::scroll_viewport(int64_t delta) {
  if (active_ != primary_.get()) return;
  const int64_t hist = int64_t(primary_->history());
  int64_t off = int64_t(viewport_offset()) - delta;
  off = std::clamp<int64_t>(off, 0, hist);
  if (off == 0) viewport_top_.reset();
  else viewport_top_ = primary_->screen_top() - uint64_t(off);
}

void Terminal::scroll_viewport_to(uint64_t row_from_top) {
  if (active_ != primary_.get()) return;
  const uint64_t hist = primary_->history();
  const uint64_t r = std::min(row_from_top, hist);
  if (r >= hist) viewport_top_.reset();
  else viewport_top_ = primary_->first_line() + r;
}

void Terminal::scroll_viewport_bottom() { viewport_top_.reset(); }

// ---- text ----

std::string Terminal::line_text(const Row& r, int from, int to) const {
  const Grid& g = *active_;
  const int cols = g.cols();
  if (to < 0 || to > cols) to = cols;
  std::string out;
  int end = to;
  while (end > from && r.cells[end - 1].cp == 0) --end;
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  };
  for (int x = from; x < end; ++x) {
    const Cell& c = r.cells[x];
    if (c.flags & (kWideTail | kWrapSpacer)) continue;
    put(c.cp == 0 ? ' ' : c.cp);
    for (int i = 0; i < c.extra; ++i) put(r.extras[size_t(c.extra_at) + size_t(i)]);
  }
  return out;
}

std::string Terminal::row_text(int y) const { return line_text(active_->row(y)); }

std::string_view Terminal::link_uri(uint16_t id) const {
  return id < links_.size() ? std::string_view(links_[id]) : std::string_view();
}

std::string Terminal::check_invariants() const {
  if (cx_ < 0 || cx_ >= cols_ || cy_ < 0 || cy_ >= rows_) return "cursor outside the screen";
  if (top_ < 0 || bottom_ >= rows_ || top_ >= bottom_) {
    if (!(rows_ == 1 && top_ == 0 && bottom_ == 0)) return "bad scroll region";
  }
  for (const Grid* g : {primary_.get(), alt_.get()}) {
    if (g->cols() != cols_ || g->rows() != rows_) return "grid size differs";
    if (g->recount_history_bytes() != g->history_bytes()) return "history byte count differs";
    if (g->history() > g->max_history()) return "history over its line limit";
    if (g->history() > 0 && g->history_bytes() > g->max_history_bytes()) return "history over its byte limit";
    for (size_t i = 0; i < g->total(); ++i) {
      const Row& r = g->line(i);
      for (int x = 0; x < cols_; ++x) {
        const Cell& c = r.cells[x];
        if (c.extra && size_t(c.extra_at) + c.extra > r.extras.size()) return "extra code points out of range";
        if ((c.flags & kWide) && (x + 1 >= cols_ || !(r.cells[x + 1].flags & kWideTail))) return "wide head without tail";
        if ((c.flags & kWideTail) && (x == 0 || !(r.cells[x - 1].flags & kWide))) return "wide tail without head";
        if (c.link >= links_.size()) return "dangling link id";
      }
    }
  }
  return {};
}

}  // namespace korvane::term::vt
