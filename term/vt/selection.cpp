/*
 * Turns view cells and click gestures into a pinned range of the active grid, and reads it back as
 * text or as columns per row. Gestures widen the clicked cell to a word, a line or a command's
 * output, and all ways of selecting end in set(), which orders and pins the two ends and stores a
 * hash of the text. The ends are looked up through their pins at each read, as their lines may
 * have moved or gone. A selection belongs to the grid it was made on: while the other grid shows,
 * it is kept but reads as absent.
 */
#include "term/vt/selection.h"

#include <algorithm>
#include <functional>

namespace korvane::term::vt {
namespace {

bool word_char(uint32_t cp) {
  if (cp == 0 || cp == ' ' || cp == '\t') return false;
  static constexpr std::string_view kStops = "\"'`()[]{}<>|;,";
  // The range test comes first, so the cast only sees ASCII. Characters such as '/', '.', '-' and
  // ':' are not stops, which keeps paths and URLs whole.
  return cp > 0x7F || kStops.find(char(cp)) == std::string_view::npos;
}

}  // namespace

void Selection::set(Point a, Point b, bool rows, bool line_end) {
  // Releases the old selection's pins before they are overwritten.
  clear();
  if (before(b, a)) std::swap(a, b);
  Grid& g = screen_.active();
  sel_ = Sel{&g, g.pin(a), g.pin(b), rows, line_end};
  // Needs sel_ in place, since the hash is taken over what text() reads through it.
  sel_->hash = text_hash().value_or(0);
}

std::optional<size_t> Selection::text_hash() const {
  auto t = text();
  if (!t) return std::nullopt;
  return std::hash<std::string>{}(*t);
}

bool Selection::drop_if_changed() {
  if (!sel_) return false;
  const Grid& g = screen_.active();
  if (sel_->grid != &g) return false;  // the other screen's, not shown now
  auto b = g.pin_at(sel_->b);
  // Output rewrites only the screen's rows: a selection wholly in the history
  // keeps its text until its lines are dropped.
  if (b && g.pin_at(sel_->a) && b->line < g.screen_top()) return false;
  // An unreadable text gives nullopt, which equals no stored hash, so a selection that lost a pin
  // is dropped too.
  if (text_hash() == sel_->hash) return false;
  clear();
  return true;
}

void Selection::clear() {
  if (!sel_) return;
  // The pins belong to the grid the selection was made on (both grids live as
  // long as the terminal).
  Grid& g = sel_->grid == &screen_.primary() ? screen_.primary() : screen_.alt();
  g.unpin(sel_->a);
  g.unpin(sel_->b);
  sel_.reset();
}

bool Selection::select_range(int c0, int r0, int c1, int r1) {
  // Both corners are inclusive view cells and may come in either order; set() swaps them if
  // needed. Outside the view the old selection stays.
  auto a = screen_.view_point(c0, r0), b = screen_.view_point(c1, r1);
  if (!a || !b) return false;
  set(*a, *b, false);
  return true;
}

bool Selection::select_at(Gesture gesture, int col, int row) {
  auto p = screen_.view_point(col, row);
  if (!p) return false;
  const Grid& g = screen_.active();
  const int cols = screen_.cols();
  const Row* r = g.at(p->line);
  if (!r) return false;
  switch (gesture) {
    case Gesture::word: {
      int x = p->col;
      // A tail is no word character by its own code point, so a click on the right half is moved
      // to the head.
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
          int last = cols - 1;
          // A wide character that did not fit leaves a filler in the last column; the word then
          // goes on one cell before it, at column 78 of 80.
          if (up->cells[last].flags & kWrapSpacer) --last;
          if (last < 0 || !in_word(up, last)) break;
          a = Point{a.line - 1, last};
        } else {
          break;
        }
      }
      while (true) {
        const Row* rb = g.at(b.line);
        if (b.col + 1 < cols && in_word(rb, b.col + 1)) {
          ++b.col;
        } else if ((rb->flags & kRowWrapped) && g.at(b.line + 1) && in_word(g.at(b.line + 1), 0)) {
          b = Point{b.line + 1, 0};
        } else {
          break;
        }
      }
      set(a, b, false);
      return true;
    }
    case Gesture::line: {
      // The logical line, not crossing into another prompt.
      uint64_t top = p->line, bot = p->line;
      // The wrap mark sits on the upper row of a joined pair: going up tests the row above, going
      // down the current one.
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
      set(Point{top, 0}, Point{bot, cols - 1}, true, true);
      return true;
    }
    case Gesture::output: {
      // Between the prompt above the cell and the next prompt, after the rows
      // that still hold the prompt and the typed command.
      uint64_t start = p->line;
      while (start > g.first_line() && !(g.at(start)->flags & kRowPrompt)) --start;
      // The walk up can end at the oldest line without meeting a prompt; there is then no command
      // to select from.
      if (!(g.at(start)->flags & kRowPrompt)) return false;
      auto shell_row = [&](const Row* row) {
        for (int x = 0; x < cols; ++x) {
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
      while (end > start && screen_.line_text(*g.at(end)).empty()) --end;
      if (p->line < start || p->line > end) return false;
      set(Point{start, 0}, Point{end, cols - 1}, true);
      return true;
    }
  }
  return false;
}

bool Selection::select_rows(uint32_t count) {
  const Grid& g = screen_.active();
  const int cols = screen_.cols();
  const uint64_t top = g.screen_top();
  // Takes the whole screen plus up to count history lines above it: 200 with only 50 in the
  // history gives 50. The limit also keeps the subtraction from going below the first line.
  const uint64_t start = top - std::min<uint64_t>(count, top - g.first_line());
  set(Point{start, 0}, Point{top + uint64_t(screen_.rows()) - 1, cols - 1}, true);
  return true;
}

std::optional<std::string> Selection::text() const {
  const Grid& g = screen_.active();
  const int cols = screen_.cols();
  if (!sel_ || sel_->grid != &g) return std::nullopt;
  auto a = g.pin_at(sel_->a), b = g.pin_at(sel_->b);
  if (!a || !b) return std::nullopt;
  std::string out;
  for (uint64_t l = a->line; l <= b->line; ++l) {
    const Row* r = g.at(l);
    if (!r) break;
    const int from = l == a->line ? a->col : 0;
    // The pinned end column is inclusive while line_text() takes an exclusive end, hence the + 1.
    const int to = l == b->line ? b->col + 1 : cols;
    out += screen_.line_text(*r, from, to);
    // A soft-wrapped row joins the next without a break: "abc" wrapped into "def" reads "abcdef".
    if (l != b->line && !(r->flags & kRowWrapped)) out += '\n';
  }
  if (sel_->line_end) out += '\n';
  return out;
}

std::optional<std::pair<int, int>> Selection::columns(int row) const {
  const Grid& g = screen_.active();
  const int cols = screen_.cols();
  if (!sel_ || sel_->grid != &g || row < 0 || row >= screen_.rows()) return std::nullopt;
  auto a = g.pin_at(sel_->a), b = g.pin_at(sel_->b);
  if (!a || !b) return std::nullopt;
  const uint64_t l = screen_.viewport_top_line() + uint64_t(row);
  if (l < a->line || l > b->line) return std::nullopt;
  return std::pair{l == a->line ? a->col : 0, l == b->line ? b->col : cols - 1};
}

}  // namespace korvane::term::vt
