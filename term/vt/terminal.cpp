#include "term/vt/text_util.h"
#include "term/vt/terminal.h"

#include <algorithm>
#include <limits>

#include "term/vt/palette.h"

namespace korvane::term::vt {

uint64_t scrollback_line_limit(uint64_t configured_lines, int cols) {
  const uint64_t extra = 47000u / uint64_t(std::max(cols, 1)) + 64u;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  return configured_lines > max - extra ? max : configured_lines + extra;
}

Expected<std::unique_ptr<Terminal>, TermError> Terminal::create(const Config& config) {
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
  // Grapheme clustering is on by default and after a reset.
  modes_.set_default(Mode::grapheme_cluster, true);
  modes_.reset();
}

Terminal::~Terminal() = default;

void Terminal::write(std::span<const uint8_t> bytes) {
  matches_stale_ = true;
  parser_.feed(bytes.data(), bytes.size(), *this);
}

void Terminal::reply(std::string_view bytes) {
  if (config_.replies && sink_) sink_->reply(bytes);
}

// ---- size and limits ----

Expected<void, TermError> Terminal::resize(int cols, int rows, int cell_width, int cell_height) {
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
  // So does the primary screen's saved cursor (DECSC, 1049).
  std::optional<Grid::PinId> saved_pin;
  if (saved_primary_.valid) {
    saved_pin = primary_->pin(Point{primary_->screen_top() + uint64_t(saved_primary_.y), saved_primary_.x});
  }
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
  if (saved_pin) {
    if (auto p = primary_->pin_at(*saved_pin)) {
      const uint64_t top = primary_->screen_top();
      saved_primary_.y = p->line < top ? 0 : int(std::min<uint64_t>(p->line - top, uint64_t(rows_ - 1)));
      saved_primary_.x = std::min(p->col, cols_ - 1);
    }
    primary_->unpin(*saved_pin);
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
  auto put = [&out](uint32_t cp) { append_utf8(out, cp); };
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
    bool pins_ok = true;
    g->for_each_pin([&](const Point& p, bool valid) {
      if (valid && (p.col < 0 || p.col >= cols_)) pins_ok = false;
    });
    if (!pins_ok) return "pin outside the columns";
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
