// Selection, links and search over the screen and the scrollback.
#include <algorithm>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt {
namespace {

bool before(const Point& a, const Point& b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

bool word_char(uint32_t cp) {
  if (cp == 0 || cp == ' ' || cp == '\t') return false;
  static constexpr std::string_view kStops = "\"'`()[]{}<>|;,";
  return cp > 0x7F || kStops.find(char(cp)) == std::string_view::npos;
}

uint32_t fold(uint32_t cp) { return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp; }

}  // namespace

uint64_t Terminal::viewport_top_line() const {
  if (active_ != primary_.get()) return active_->screen_top();
  return primary_->screen_top() - viewport_offset();
}

const Row* Terminal::viewport_row(int row) const {
  if (row < 0 || row >= rows_) return nullptr;
  return active_->at(viewport_top_line() + uint64_t(row));
}

std::optional<Point> Terminal::view_point(int col, int row) const {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return std::nullopt;
  return Point{viewport_top_line() + uint64_t(row), col};
}

void Terminal::set_selection(Point a, Point b, bool rows) {
  clear_selection();
  if (before(b, a)) std::swap(a, b);
  Grid& g = *active_;
  sel_ = Sel{active_, g.pin(a), g.pin(b), rows};
}

void Terminal::clear_selection() {
  if (!sel_) return;
  // The pins belong to the grid the selection was made on (both grids live as
  // long as the terminal).
  Grid& g = sel_->grid == primary_.get() ? *primary_ : *alt_;
  g.unpin(sel_->a);
  g.unpin(sel_->b);
  sel_.reset();
}

bool Terminal::select_range(int c0, int r0, int c1, int r1) {
  auto a = view_point(c0, r0), b = view_point(c1, r1);
  if (!a || !b) return false;
  set_selection(*a, *b, false);
  return true;
}

bool Terminal::select_at(Gesture gesture, int col, int row) {
  auto p = view_point(col, row);
  if (!p) return false;
  const Grid& g = *active_;
  const Row* r = g.at(p->line);
  if (!r) return false;
  switch (gesture) {
    case Gesture::word: {
      int x = p->col;
      if ((r->cells[x].flags & kWideTail) && x > 0) --x;
      if (!word_char(r->cells[x].cp)) return false;
      // Walk over soft wraps too: a word broken by the margin is one word.
      auto in_word = [&](const Row* row, int col) {
        const Cell& c = row->cells[col];
        return word_char(c.cp) || (c.flags & kWideTail);
      };
      Point a{p->line, x}, b{p->line, x};
      while (true) {
        const Row* ra = g.at(a.line);
        if (a.col > 0 && in_word(ra, a.col - 1)) {
          --a.col;
        } else if (a.col == 0 && a.line > g.first_line() && (g.at(a.line - 1)->flags & kRowWrapped)) {
          const Row* up = g.at(a.line - 1);
          int last = cols_ - 1;
          if (up->cells[last].flags & kWrapSpacer) --last;
          if (last < 0 || !in_word(up, last)) break;
          a = Point{a.line - 1, last};
        } else {
          break;
        }
      }
      while (true) {
        const Row* rb = g.at(b.line);
        if (b.col + 1 < cols_ && in_word(rb, b.col + 1)) {
          ++b.col;
        } else if ((rb->flags & kRowWrapped) && g.at(b.line + 1) && in_word(g.at(b.line + 1), 0)) {
          b = Point{b.line + 1, 0};
        } else {
          break;
        }
      }
      set_selection(a, b, false);
      return true;
    }
    case Gesture::line: {
      // The logical line, not crossing into another prompt.
      uint64_t top = p->line, bot = p->line;
      while (!(g.at(top)->flags & kRowPrompt)) {
        const Row* up = top > g.first_line() ? g.at(top - 1) : nullptr;
        if (!up || !(up->flags & kRowWrapped)) break;
        --top;
      }
      while (g.at(bot)->flags & kRowWrapped) {
        const Row* down = g.at(bot + 1);
        if (!down || (down->flags & kRowPrompt)) break;
        ++bot;
      }
      set_selection(Point{top, 0}, Point{bot, cols_ - 1}, true);
      return true;
    }
    case Gesture::output: {
      // Between the prompt above the cell and the next prompt, after the rows
      // that still hold the prompt and the typed command.
      uint64_t start = p->line;
      while (start > g.first_line() && !(g.at(start)->flags & kRowPrompt)) --start;
      if (!(g.at(start)->flags & kRowPrompt)) return false;
      auto shell_row = [&](const Row* row) {
        for (int x = 0; x < cols_; ++x) {
          const Semantic s = semantic_of(row->cells[x].flags);
          if (row->cells[x].cp && (s == Semantic::prompt || s == Semantic::input)) return true;
        }
        return false;
      };
      while (g.at(start) && shell_row(g.at(start))) ++start;
      const uint64_t end_limit = g.first_line() + g.total();
      uint64_t end = start;
      if (start >= end_limit) return false;
      while (end + 1 < end_limit && !(g.at(end + 1)->flags & kRowPrompt)) ++end;
      while (end > start && line_text(*g.at(end)).empty()) --end;
      if (p->line < start || p->line > end) return false;
      set_selection(Point{start, 0}, Point{end, cols_ - 1}, true);
      return true;
    }
  }
  return false;
}

bool Terminal::select_rows(uint32_t count) {
  const Grid& g = *active_;
  const uint64_t top = g.screen_top();
  const uint64_t start = top - std::min<uint64_t>(count, top - g.first_line());
  set_selection(Point{start, 0}, Point{top + uint64_t(rows_) - 1, cols_ - 1}, true);
  return true;
}

std::optional<std::string> Terminal::selection_text() const {
  if (!sel_ || sel_->grid != active_) return std::nullopt;
  auto a = active_->pin_at(sel_->a), b = active_->pin_at(sel_->b);
  if (!a || !b) return std::nullopt;
  std::string out;
  for (uint64_t l = a->line; l <= b->line; ++l) {
    const Row* r = active_->at(l);
    if (!r) break;
    const int from = l == a->line ? a->col : 0;
    const int to = l == b->line ? b->col + 1 : cols_;
    out += line_text(*r, from, to);
    if (l != b->line && !(r->flags & kRowWrapped)) out += '\n';
  }
  return out;
}

std::optional<std::pair<int, int>> Terminal::selected_columns(int row) const {
  if (!sel_ || sel_->grid != active_ || row < 0 || row >= rows_) return std::nullopt;
  auto a = active_->pin_at(sel_->a), b = active_->pin_at(sel_->b);
  if (!a || !b) return std::nullopt;
  const uint64_t l = viewport_top_line() + uint64_t(row);
  if (l < a->line || l > b->line) return std::nullopt;
  return std::pair{l == a->line ? a->col : 0, l == b->line ? b->col : cols_ - 1};
}

std::optional<std::string> Terminal::link_at(int col, int row) const {
  const Row* r = viewport_row(row);
  if (!r || col < 0 || col >= cols_) return std::nullopt;
  const uint16_t id = r->cells[col].link;
  if (id == 0 || id >= links_.size()) return std::nullopt;
  return links_[id];
}

// ---- search ----

void Terminal::search_set(std::string_view text) {
  search_text_ = std::string(text);
  matches_.clear();
  match_sel_.reset();
  matches_stale_ = true;
}

void Terminal::refresh_matches() {
  if (!matches_stale_) return;
  matches_stale_ = false;
  matches_.clear();
  if (search_text_.empty()) return;
  std::vector<uint32_t> needle;
  {
    const std::string clean = sanitize_utf8(search_text_, search_text_.size() * 3 + 4);
    size_t i = 0;
    while (i < clean.size()) {
      uint32_t cp = uint8_t(clean[i]);
      int len = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
      if (len > 1) {
        cp &= (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(clean[i + size_t(k)]) & 0x3F);
      }
      needle.push_back(fold(cp));
      i += size_t(len);
    }
  }
  const Grid& g = *active_;
  std::vector<uint32_t> hay;
  std::vector<Point> at;
  auto scan = [&] {
    if (hay.size() < needle.size()) return;
    for (size_t s = 0; s + needle.size() <= hay.size(); ++s) {
      if (std::equal(needle.begin(), needle.end(), hay.begin() + long(s))) {
        Point end = at[s + needle.size() - 1];
        const Row* r = g.at(end.line);
        if (r && (r->cells[end.col].flags & kWide) && end.col + 1 < cols_) ++end.col;
        matches_.push_back(Match{at[s], end});
      }
    }
  };
  for (size_t i = 0; i < g.total(); ++i) {
    const Row& r = g.line(i);
    const uint64_t abs = g.first_line() + i;
    for (int x = 0; x < cols_; ++x) {
      const Cell& c = r.cells[x];
      if (c.flags & (kWideTail | kWrapSpacer)) continue;
      hay.push_back(fold(c.cp == 0 ? ' ' : c.cp));
      at.push_back(Point{abs, x});
    }
    if (!(r.flags & kRowWrapped)) {
      scan();
      hay.clear();
      at.clear();
    }
  }
  scan();
  if (match_sel_ && *match_sel_ >= matches_.size()) match_sel_.reset();
}

size_t Terminal::search_match_count() {
  refresh_matches();
  return matches_.size();
}

void Terminal::reveal(const Match& m) {
  if (active_ != primary_.get()) return;
  const uint64_t top = viewport_top_line();
  if (m.start.line >= top && m.start.line < top + uint64_t(rows_)) return;
  const uint64_t screen_top = primary_->screen_top();
  if (m.start.line >= screen_top) {
    viewport_top_.reset();
    return;
  }
  const uint64_t want = m.start.line > uint64_t(rows_ / 2) ? m.start.line - uint64_t(rows_ / 2) : 0;
  viewport_top_ = std::max(want, primary_->first_line());
}

// "Next" goes towards older output (up), starting from the newest match.
bool Terminal::search_next() {
  refresh_matches();
  if (matches_.empty()) return false;
  match_sel_ = !match_sel_ || *match_sel_ == 0 ? matches_.size() - 1 : *match_sel_ - 1;
  reveal(matches_[*match_sel_]);
  return true;
}

bool Terminal::search_prev() {
  refresh_matches();
  if (matches_.empty()) return false;
  match_sel_ = !match_sel_ || *match_sel_ + 1 >= matches_.size() ? 0 : *match_sel_ + 1;
  reveal(matches_[*match_sel_]);
  return true;
}

uint8_t Terminal::search_flags(int col, int row) {
  if (search_text_.empty()) return 0;
  refresh_matches();
  auto p = view_point(col, row);
  if (!p) return 0;
  // Matches are in order; look at those that start at or before this cell.
  auto it = std::upper_bound(matches_.begin(), matches_.end(), *p,
                             [](const Point& v, const Match& m) { return before(v, m.start); });
  while (it != matches_.begin()) {
    --it;
    if (!before(it->end, *p)) {
      const size_t idx = size_t(it - matches_.begin());
      return match_sel_ && *match_sel_ == idx ? 32 : 16;
    }
    if (p->line - it->start.line > 64) break;
  }
  return 0;
}

}  // namespace korvane::term::vt
