/*
 * Sets up, resizes, resets and checks the cursor, margins, tab stops and modes that the control
 * functions work on. A resize sends the live cursors through the screen's reflow, clamps them and
 * opens the scroll region to the full height. A reset goes back to the configured defaults but
 * leaves the grids alone, so the caller has to reset the screen as well.
 */
#include "term/vt/state.h"

#include <algorithm>

namespace korvane::term::vt {

State::State(const Config& config, Screen& screen, Graphics& graphics, Colors& colors, LinkTable& links,
             StateOwner& owner)
    : config_(config), screen_(screen), graphics_(graphics), colors_(colors), links_(links), owner_(owner),
      cols_(screen.cols()), rows_(screen.rows()) {
  bottom_ = rows_ - 1;
  tabs_.reset(cols_);
  // Grapheme clustering is on by default and after a reset.
  modes_.set_default(Mode::grapheme_cluster, true);
  // Loads the defaults into the current modes, so it has to follow set_default.
  modes_.reset();
}

void State::reply(std::string_view bytes) {
  if (config_.replies && sink_) sink_->reply(bytes);
}

void State::set_default_cursor(CursorStyle style, bool blink) {
  default_cursor_style_ = style;
  default_cursor_blink_ = blink;
  cursor_style_ = style;
  cursor_blink_ = blink;
}

void State::resize(int cols, int rows) {
  Grid& primary = screen_.primary();
  // The primary screen's saved cursor (DECSC, 1049) follows its cell.
  std::optional<Grid::PinId> saved_pin;
  // Pinned before the reflow, because the saved row and column mean nothing once lines have been
  // rewrapped.
  if (saved_primary_.valid) {
    saved_pin = primary.pin(Point{primary.screen_top() + uint64_t(saved_primary_.y), saved_primary_.x});
  }
  const size_t max_history = config_.scrollback_lines;
  if (screen_.on_alt()) {
    // While the alternate screen shows, cx_ and cy_ are its cursor and the primary one waits in
    // primary_cx_ and primary_cy_.
    screen_.resize(cols, rows, max_history, primary_cx_, primary_cy_, cx_, cy_);
  } else {
    int ax = 0, ay = 0;
    screen_.resize(cols, rows, max_history, cx_, cy_, ax, ay);
  }
  cols_ = cols;
  rows_ = rows;
  cx_ = std::clamp(cx_, 0, cols_ - 1);
  cy_ = std::clamp(cy_, 0, rows_ - 1);
  pending_wrap_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  tabs_.resize(cols_);
  for (SavedCursor* s : {&saved_primary_, &saved_alt_}) {
    s->x = std::clamp(s->x, 0, cols_ - 1);
    s->y = std::clamp(s->y, 0, rows_ - 1);
  }
  if (saved_pin) {
    if (auto p = primary.pin_at(*saved_pin)) {
      const uint64_t top = primary.screen_top();
      saved_primary_.y = p->line < top ? 0 : int(std::min<uint64_t>(p->line - top, uint64_t(rows_ - 1)));
      saved_primary_.x = std::min(p->col, cols_ - 1);
    }
    primary.unpin(*saved_pin);
  }
}

void State::reset() {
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
  tabs_.reset(cols_);
  last_cp_ = 0;
  grapheme_state_ = 0;
  cursor_style_ = default_cursor_style_;
  cursor_blink_ = default_cursor_blink_;
  kitty_ = {};
  modify_other_keys_ = 0;
  title_.clear();
  title_stack_.clear();
  cwd_.clear();
  links_.clear();
  colors_.reset();
  if (sink_) sink_->reset();
}

std::string State::check_invariants() const {
  if (cx_ < 0 || cx_ >= cols_ || cy_ < 0 || cy_ >= rows_) return "cursor outside the screen";
  // A region needs at least two rows, except on a screen of one row.
  if (top_ < 0 || bottom_ >= rows_ || top_ >= bottom_) {
    if (!(rows_ == 1 && top_ == 0 && bottom_ == 0)) return "bad scroll region";
  }
  if (cols_ != screen_.cols() || rows_ != screen_.rows()) return "grid size differs";
  return {};
}

}  // namespace korvane::term::vt
