/*
 * Finds a query in the active grid and its history and keeps the matches as cell ranges in order,
 * oldest first. Finding is lazy: a change only marks the matches stale, and the calls that need
 * them run refresh() first, which rebuilds the whole list. Rows joined by soft wraps are searched
 * as one text, so a match can span lines. The current match is an index into the list, and
 * stepping to it scrolls the view there.
 */
#include "term/vt/search.h"

#include <algorithm>

#include "term/vt/text_util.h"

namespace korvane::term::vt {
namespace {

// Applied to the query and to the cells alike; code points outside A to Z must match exactly.
uint32_t fold(uint32_t cp) { return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp; }

}  // namespace

void Search::set(std::string_view text) {
  text_ = std::string(text);
  matches_.clear();
  selected_.reset();
  stale_ = true;
  // As the query is typed the newest match is shown and is the current one, so
  // the first step moves on from the match the user already sees.
  if (text_.empty()) return;
  refresh();
  if (matches_.empty()) return;
  selected_ = matches_.size() - 1;
  screen_.show_line(matches_.back().start.line);
}

void Search::refresh() {
  if (!stale_) return;
  stale_ = false;
  matches_.clear();
  if (text_.empty()) return;
  std::vector<uint32_t> needle;
  {
    // The decoder below takes the length from the lead byte and reads on without checks, so it
    // relies on this cleaning. Bytes E2 82 AC give length 3, then 0x02, 0x82 and 0x20AC.
    const std::string clean = sanitize_utf8(text_, text_.size() * 3 + 4);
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
  const Grid& g = screen_.active();
  const int cols = screen_.cols();
  // hay and at run in parallel: at[i] is the cell that hay[i] came from, which turns a text
  // position back into a line and column.
  std::vector<uint32_t> hay;
  std::vector<Point> at;
  auto scan = [&] {
    if (hay.size() < needle.size()) return;
    // The start moves by one each time, so matches may overlap: "aa" is found twice in "aaa".
    for (size_t s = 0; s + needle.size() <= hay.size(); ++s) {
      if (std::equal(needle.begin(), needle.end(), hay.begin() + long(s))) {
        Point end = at[s + needle.size() - 1];
        const Row* r = g.at(end.line);
        // The tail was left out of hay, so a match ending on a wide character is extended to cover
        // its second column.
        if (r && (r->cells[end.col].flags & kWide) && end.col + 1 < cols) ++end.col;
        matches_.push_back(Match{at[s], end});
      }
    }
  };
  for (size_t i = 0; i < g.total(); ++i) {
    const Row& r = g.line(i);
    const uint64_t abs = g.first_line() + i;
    for (int x = 0; x < cols; ++x) {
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
  // Scans what is left when the last row is itself marked wrapped; otherwise hay is empty and
  // nothing is added.
  scan();
  if (selected_ && *selected_ >= matches_.size()) selected_.reset();
}

size_t Search::match_count() {
  refresh();
  return matches_.size();
}

// "Next" goes towards older output (up), from the newest match when none is current.
bool Search::next() {
  refresh();
  if (matches_.empty()) return false;
  // Wraps at the oldest match: with three matches, none selected gives 2, then 1, 0 and 2 again.
  selected_ = !selected_ || *selected_ == 0 ? matches_.size() - 1 : *selected_ - 1;
  screen_.show_line(matches_[*selected_].start.line);
  return true;
}

bool Search::prev() {
  refresh();
  if (matches_.empty()) return false;
  selected_ = !selected_ || *selected_ + 1 >= matches_.size() ? 0 : *selected_ + 1;
  screen_.show_line(matches_[*selected_].start.line);
  return true;
}

uint8_t Search::flags(int col, int row) {
  if (text_.empty()) return 0;
  refresh();
  auto p = screen_.view_point(col, row);
  if (!p) return 0;
  // Matches are in order; look at those that start at or before this cell.
  auto it = std::upper_bound(matches_.begin(), matches_.end(), *p,
                             [](const Point& v, const Match& m) { return before(v, m.start); });
  while (it != matches_.begin()) {
    --it;
    if (!before(it->end, *p)) {
      const size_t idx = size_t(it - matches_.begin());
      return selected_ && *selected_ == idx ? 32 : 16;
    }
    // Bounds the walk back, since flags() runs for each cell drawn while searching.
    if (p->line - it->start.line > 64) break;
  }
  return 0;
}

}  // namespace korvane::term::vt
