// Rewrapping the primary grid to a new width: soft-wrapped rows are joined into
// logical lines and laid out again; the cursor and every pin move with the cell
// they were on.
#include <algorithm>

#include "term/vt/grid.h"

namespace korvane::term::vt {
namespace {

bool blank(const Cell& c) {
  return c.cp == 0 && is_default(c.bg) && c.attrs == 0 && c.flags == 0 && c.link == 0;
}

struct Tracked {
  size_t line;  // old line index
  int col;
  size_t new_line = ~size_t(0);
  int new_col = 0;
  bool* valid = nullptr;
  Point* pin = nullptr;
};

}  // namespace

void Grid::reflow_to(int cols, int rows, int& cx, int& cy) {
  const int oc = cols_;
  forget_thawed();
  auto pool = std::make_unique<CellPool>(cols);
  std::vector<Row> out;
  out.reserve(size_ + 8);

  std::vector<Tracked> tracked;
  tracked.push_back(Tracked{history() + size_t(cy), cx});
  for (auto& e : pins_) {
    if (!e.used || !e.valid) continue;
    if (e.p.line < first_abs_ || e.p.line - first_abs_ >= size_) {
      e.valid = false;
      continue;
    }
    tracked.push_back(Tracked{size_t(e.p.line - first_abs_), e.p.col, ~size_t(0), 0, &e.valid, &e.p});
  }
  // Tracked points sorted by line, walked along with the lines.
  std::vector<size_t> order(tracked.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tracked[a].line < tracked[b].line; });
  size_t next_tracked = 0;

  cols_ = cols;  // rows built below have the new width
  auto new_row = [&](uint16_t flags) -> Row& {
    Row r;
    r.cells = pool->take();
    std::fill(r.cells, r.cells + cols, Cell{});
    r.id = next_id_++;
    r.flags = uint16_t(flags | kRowDirty);
    out.push_back(std::move(r));
    return out.back();
  };

  size_t i = 0;
  std::vector<size_t> here;  // tracked points on the current logical line
  while (i < size_) {
    size_t j = i;
    while (j + 1 < size_ && (slot(j).flags & kRowWrapped)) ++j;
    here.clear();
    while (next_tracked < order.size() && tracked[order[next_tracked]].line <= j) {
      if (tracked[order[next_tracked]].line >= i) here.push_back(order[next_tracked]);
      ++next_tracked;
    }
    // Content length of the last row (trailing blanks dropped).
    // Packed rows are read at the old width.
    const Row& last = view(slot(j), oc);
    int last_len = oc;
    while (last_len > 0 && blank(last.cells[last_len - 1])) --last_len;

    const uint16_t first_flags = uint16_t(slot(i).flags & (kRowPrompt | kRowPromptCont));
    Row* cur = &new_row(first_flags);
    const size_t first_out = out.size() - 1;
    int x = 0;
    for (size_t k = i; k <= j; ++k) {
      const Row& src = view(slot(k), oc);
      int len = k == j ? last_len : oc;
      if (k != j && len > 0 && (src.cells[len - 1].flags & kWrapSpacer)) --len;
      for (int sx = 0; sx < len; ++sx) {
        const Cell& c = src.cells[sx];
        if (c.flags & kWideTail) {
          for (size_t t : here)
            if (tracked[t].line == k && tracked[t].col == sx) {
              tracked[t].new_line = out.size() - 1;
              tracked[t].new_col = std::max(x - 1, 0);
            }
          continue;
        }
        const int w = (c.flags & kWide) ? 2 : 1;
        if (x + w > cols) {
          if (w == 2 && x < cols) {
            cur->cells[x] = Cell{};
            cur->cells[x].flags = kWrapSpacer;
          }
          cur->flags |= kRowWrapped;
          cur = &new_row(kRowContinued);
          x = 0;
        }
        for (size_t t : here)
          if (tracked[t].line == k && tracked[t].col == sx) {
            tracked[t].new_line = out.size() - 1;
            tracked[t].new_col = x;
          }
        if (w == 2 && cols < 2) {
          cur->cells[x] = Cell{};
          cur->cells[x].cp = ' ';
          x += 1;
          continue;
        }
        copy_cell(*cur, x, src, sx);
        if (c.link) cur->flags |= kRowHasLink;
        if (w == 2) {
          cur->cells[x + 1] = src.cells[sx + 1 < oc ? sx + 1 : sx];
          cur->cells[x + 1].flags = uint8_t((cur->cells[x + 1].flags & kSemanticMask) | kWideTail);
          cur->cells[x + 1].extra = 0;
          cur->cells[x + 1].cp = 0;
        }
        x += w;
      }
    }
    // Points past the content: keep their distance from it within the last row.
    for (size_t t : here) {
      Tracked& tp = tracked[t];
      if (tp.new_line != ~size_t(0)) continue;
      int beyond = tp.col;
      if (tp.line == j) beyond = tp.col - last_len;
      else beyond = 0;
      int col = x + std::max(beyond, 0);
      if (col >= cols) {
        if (x >= cols || (tp.line == j && col - x >= cols)) {
          col = std::min(col - x, cols - 1);
          cur->flags |= kRowWrapped;
          cur = &new_row(kRowContinued);
          x = 0;
        } else {
          col = cols - 1;
        }
      }
      tp.new_line = out.size() - 1;
      tp.new_col = col;
    }
    (void)first_out;
    i = j + 1;
  }

  // Give the old cells back.
  for (size_t k = 0; k < size_; ++k) slot(k).extras = {};
  forget_thawed();
  // Place the screen: blank rows below the cursor give way first.
  const size_t cur_line = tracked[0].new_line;
  while (out.size() > size_t(rows) && out.size() - 1 > cur_line) {
    const Row& r = out.back();
    bool empty = !(r.flags & (kRowWrapped | kRowContinued));
    for (int c = 0; c < cols && empty; ++c) empty = blank(r.cells[c]);
    if (!empty) break;
    out.pop_back();
  }
  while (out.size() < size_t(rows)) new_row(0);
  size_t hist = out.size() - size_t(rows);
  if (cur_line < hist) hist = cur_line;
  out.resize(hist + size_t(rows));  // rows past the screen's bottom are lost

  size_t cap = 16;
  while (cap < out.size() + 1) cap <<= 1;
  ring_.clear();
  ring_.resize(cap);
  for (size_t k = 0; k < out.size(); ++k) ring_[k] = std::move(out[k]);
  head_ = 0;
  size_ = hist + size_t(rows);
  mask_ = cap - 1;
  rows_ = rows;
  pool_ = std::move(pool);
  packed_upto_ = first_abs_;

  for (size_t t = 1; t < tracked.size(); ++t) {
    Tracked& tp = tracked[t];
    if (tp.new_line >= size_) {
      *tp.valid = false;
      continue;
    }
    tp.pin->line = first_abs_ + tp.new_line;
    tp.pin->col = tp.new_col;
  }
  cy = int(cur_line - hist);
  cx = std::clamp(tracked[0].new_col, 0, cols - 1);
  history_bytes_ = recount_history_bytes();
  prune();
}

}  // namespace korvane::term::vt
