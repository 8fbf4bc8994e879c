/*
 * Stores the rows of a terminal in a ring that holds the history first and the screen as its last
 * rows_ entries, so a full-screen scroll moves the boundary instead of the cells. Lines have
 * absolute numbers, and first_abs_ rises as old rows are dropped. Cell storage comes from a pool;
 * history rows can be packed into their extras vector and give their cells back, to be expanded
 * later into a small cache or into the row itself. Screen rows must keep their cells, since
 * editing writes to them directly.
 */
#include "term/vt/grid.h"

#include <algorithm>
#include <cstring>

#include "term/vt/packed_row.h"

namespace korvane::term::vt {
namespace {

const uint8_t* packed_bytes(const std::vector<uint32_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }

// The packed cells in words of their own (the vector's storage is exact).
std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w((bytes.size() + 3) / 4);
  std::memcpy(w.data(), bytes.data(), bytes.size());
  return w;
}

}  // namespace

// Hands out storage for one row of cols_ cells, allocating a page of kPageRows rows when the free
// list is empty. A recycled row may hold old contents, so the caller has to fill it. Pushing the
// page's rows in reverse makes its first row the first one taken.
Cell* CellPool::take() {
  if (free_.empty()) {
    auto page = std::make_unique<Cell[]>(size_t(kPageRows) * size_t(cols_));
    Cell* base = page.get();
    pages_.push_back(std::move(page));
    free_.reserve(free_.size() + kPageRows);
    for (int i = kPageRows - 1; i >= 0; --i) free_.push_back(base + size_t(i) * size_t(cols_));
  }
  Cell* c = free_.back();
  free_.pop_back();
  return c;
}

Grid::Grid(int cols, int rows, size_t max_history, uint64_t max_history_bytes)
    : cols_(cols), rows_(rows), max_history_(max_history), max_bytes_(max_history_bytes),
      pool_(std::make_unique<CellPool>(cols)) {
  // The size is a power of two so that mask_ can wrap an index. 24 rows ask for 48 slots and get
  // 64, which leaves room before the ring has to grow.
  size_t cap = 16;
  while (cap < size_t(rows) * 2) cap <<= 1;
  ring_.resize(cap);
  mask_ = cap - 1;
  for (int y = 0; y < rows; ++y) {
    Row& r = ring_[size_++];
    r.cells = pool_->take();
    clear_row(r, kDefaultColor);
  }
}

Grid::~Grid() = default;

const Row* Grid::at(uint64_t abs) const {
  if (abs < first_abs_ || abs - first_abs_ >= size_) return nullptr;
  return &line(size_t(abs - first_abs_));
}

void Grid::clear_dirty(uint64_t abs) {
  if (abs < first_abs_ || abs - first_abs_ >= size_) return;
  slot(size_t(abs - first_abs_)).flags &= uint16_t(~kRowDirty);
}

// Returns a row with readable cells. An unpacked row comes back as it is; a packed one is expanded
// into one of kThawed cache slots, reused in turn, so the reference lasts only until its slot is
// taken again. Hits are matched by row id and width.
const Row& Grid::view(const Row& r, int cols) const {
  if (r.cells) return r;
  for (Thawed& t : thawed_) {
    if (t.id == r.id && t.cols == cols) {
      // Flags can change without a new id, as clear_dirty does, so they are copied even on a hit.
      t.row.flags = r.flags;
      return t.row;
    }
  }
  Thawed& t = thawed_[next_thawed_];
  next_thawed_ = (next_thawed_ + 1) % kThawed;
  if (!t.cells || t.cols < cols) t.cells = std::make_unique<Cell[]>(size_t(cols));
  t.id = r.id;
  t.cols = cols;
  unpack_cells(packed_bytes(r.extras), t.cells.get(), cols, t.row.extras);
  t.row.cells = t.cells.get();
  t.row.id = r.id;
  t.row.flags = r.flags;
  return t.row;
}

void Grid::forget_thawed() const {
  for (Thawed& t : thawed_) t.id = 0;
}

void Grid::unpack_into(Row& r) {
  const std::vector<uint32_t> packed = std::move(r.extras);
  r.cells = pool_->take();
  unpack_cells(packed_bytes(packed), r.cells, cols_, r.extras);
  r.packed_extras = 0;
}

void Grid::thaw_line(size_t i) {
  unpack_into(slot(i));
  packed_upto_ = std::min(packed_upto_, first_abs_ + i);
}

void Grid::pack(Row& r) {
  // The size is taken on both sides of the change. row_bytes counts extras while cells is set and
  // packed_extras once it is null, so r.cells must be cleared before the second call.
  const size_t before = row_bytes(r);
  r.packed_extras = pack_cells(r.cells, cols_, r.extras, pack_buf_);
  r.extras = words_of(pack_buf_);
  pool_->give(r.cells);
  r.cells = nullptr;
  history_bytes_ -= before - row_bytes(r);  // stale extra code points are not kept
}

size_t Grid::unpacked_history() const {
  const uint64_t from = std::max(packed_upto_, first_abs_);
  return size_t(screen_top() - std::min(from, screen_top()));
}

// Packs at most budget rows, oldest first, and returns how many lines are left, so the work can be
// spread over several calls. packed_upto_ records where the next call resumes; rows already packed
// cost no budget.
size_t Grid::compact(size_t budget) {
  uint64_t at = std::max(packed_upto_, first_abs_);
  const uint64_t end = screen_top();
  for (; at < end && budget > 0; ++at) {
    Row& r = slot(size_t(at - first_abs_));
    if (!r.cells) continue;
    pack(r);
    --budget;
  }
  packed_upto_ = at;
  // Packing returns cells to the free list but frees no pages. Moving the rows that still have
  // cells into a new pool lets the old pages go.
  if (at >= end && pool_->pages() > 2 * (size_t(rows_) / 64 + 1)) move_to_fresh_pool();
  return unpacked_history();
}

// visit may change a link in place, so packed rows are unpacked into tmp and packed again. Their
// ids stay the same, which is why the cache of expanded rows must be emptied at the end.
void Grid::visit_links(const std::function<void(uint16_t&)>& visit) {
  std::unique_ptr<Cell[]> tmp;
  for (size_t i = 0; i < size_; ++i) {
    Row& r = slot(i);
    if (!(r.flags & kRowHasLink)) continue;
    if (r.cells) {
      for (int x = 0; x < cols_; ++x) visit(r.cells[x].link);
      continue;
    }
    if (!tmp) tmp = std::make_unique<Cell[]>(size_t(cols_));
    std::vector<uint32_t> extras;
    unpack_cells(packed_bytes(r.extras), tmp.get(), cols_, extras);
    for (int x = 0; x < cols_; ++x) visit(tmp[size_t(x)].link);
    r.packed_extras = pack_cells(tmp.get(), cols_, extras, pack_buf_);
    r.extras = words_of(pack_buf_);
  }
  forget_thawed();
}

void Grid::move_to_fresh_pool() {
  auto pool = std::make_unique<CellPool>(cols_);
  for (size_t i = 0; i < size_; ++i) {
    Row& r = slot(i);
    if (!r.cells) continue;
    Cell* fresh = pool->take();
    std::copy(r.cells, r.cells + cols_, fresh);
    r.cells = fresh;
  }
  pool_ = std::move(pool);
}

void Grid::clear_row(Row& r, Color bg) {
  if (!r.cells) r.cells = pool_->take();
  r.packed_extras = 0;
  const Cell blank = blank_cell(bg);
  std::fill(r.cells, r.cells + cols_, blank);
  r.extras.clear();
  // A new id keeps the cache of expanded rows from serving what this row held before.
  r.id = next_id_++;
  r.flags = kRowDirty;
}

void Grid::clear_cells(Row& r, int from, int to, Color bg) {
  from = std::max(from, 0);
  to = std::min(to, cols_);
  if (from >= to) return;
  const Cell blank = blank_cell(bg);
  std::fill(r.cells + from, r.cells + to, blank);
  if (from == 0 && to == cols_) {
    r.extras.clear();
    r.flags &= uint16_t(~(kRowHasLink));
  }
  r.flags |= kRowDirty;
}

// Appends one code point to a cell's marks, up to 15. The marks form one contiguous run in
// r.extras starting at extra_at, so the run has to be at the end before it can grow.
void Grid::add_extra(Row& r, Cell& c, uint32_t cp) {
  if (c.extra >= 15) return;
  if (c.extra == 0) {
    c.extra_at = uint16_t(r.extras.size());
  } else if (size_t(c.extra_at) + c.extra != r.extras.size()) {
    // Move this character's marks to the end so they stay contiguous.
    const size_t at = r.extras.size();
    for (int i = 0; i < c.extra; ++i) r.extras.push_back(r.extras[c.extra_at + i]);
    c.extra_at = uint16_t(at);
  }
  // Moved runs leave dead entries behind. At 80 columns the limit is 1280 while live marks number
  // at most 1200, so compacting makes room. The run of c goes last because its new mark is pushed
  // right after it.
  if (r.extras.size() >= size_t(std::max(1024, cols_ * 16))) {
    // Compact: keep only what live cells still use.
    std::vector<uint32_t> kept;
    for (int x = 0; x < cols_; ++x) {
      Cell& o = r.cells[x];
      if (!o.extra || &o == &c) continue;
      const size_t at = kept.size();
      kept.insert(kept.end(), r.extras.begin() + o.extra_at, r.extras.begin() + o.extra_at + o.extra);
      o.extra_at = uint16_t(at);
    }
    const size_t at = kept.size();
    kept.insert(kept.end(), r.extras.begin() + c.extra_at, r.extras.begin() + c.extra_at + c.extra);
    c.extra_at = uint16_t(at);
    r.extras.swap(kept);
  }
  r.extras.push_back(cp);
  ++c.extra;
}

void Grid::copy_cell(Row& dst, int dx, const Row& src, int sx) {
  const Cell& s = src.cells[sx];
  Cell& d = dst.cells[dx];
  d = s;
  if (s.extra) {
    d.extra = 0;
    const uint32_t* e = src.extras.data() + s.extra_at;
    const int n = s.extra;
    for (int i = 0; i < n; ++i) add_extra(dst, d, e[i]);
  }
}

size_t Grid::row_bytes(const Row& r) const {
  // The unpacked size, so a packed history holds as many lines as ever.
  const size_t extras = r.cells ? r.extras.size() : r.packed_extras;
  return size_t(cols_) * sizeof(Cell) + extras * sizeof(uint32_t);
}

uint64_t Grid::recount_history_bytes() const {
  uint64_t sum = 0;
  for (size_t i = 0; i < history(); ++i) sum += row_bytes(slot(i));
  return sum;
}

void Grid::grow_ring() {
  std::vector<Row> bigger(ring_.size() * 2);
  for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(slot(i));
  ring_.swap(bigger);
  head_ = 0;
  mask_ = ring_.size() - 1;
}

void Grid::drop_first() {
  Row& r = ring_[head_];
  if (history() > 0) history_bytes_ -= row_bytes(r);
  if (r.cells) pool_->give(r.cells);
  r.cells = nullptr;
  r.extras = {};
  r.packed_extras = 0;
  head_ = (head_ + 1) & mask_;
  --size_;
  ++first_abs_;
}

void Grid::prune() {
  while (history() > max_history_) drop_first();
  while (history() > 0 && history_bytes_ > max_bytes_) drop_first();
}

void Grid::push_line(Color bg) {
  // The screen's top row becomes history.
  history_bytes_ += row_bytes(row(0));
  // One row leaves the top and one joins the bottom, so size_ stays the same. With max_history_ at
  // 0 the oldest row is the one just scrolled off, and its bytes added above are taken off again.
  if (history() >= max_history_) {
    // Reuse the oldest row's cells for the new one.
    Row old = std::move(ring_[head_]);
    history_bytes_ -= row_bytes(old);
    head_ = (head_ + 1) & mask_;
    ++first_abs_;
    Row& slot = ring_[(head_ + size_ - 1) & mask_];
    slot = std::move(old);
    clear_row(slot, bg);
  } else {
    if (size_ == ring_.size()) grow_ring();
    Row& slot = ring_[(head_ + size_) & mask_];
    slot.cells = pool_->take();
    ++size_;
    clear_row(slot, bg);
  }
  if (history_bytes_ > max_bytes_) prune();
}

void Grid::scroll_up(int top, int bottom, int n, Color bg, bool to_history) {
  const int height = bottom - top + 1;
  if (n <= 0 || height <= 0) return;
  n = std::min(n, height);
  // Only a scroll of the full screen can feed the history. In a smaller region the lines pushed
  // out are lost, and their storage is reused for the blank rows.
  if (to_history && top == 0 && bottom == rows_ - 1) {
    for (int i = 0; i < n; ++i) push_line(bg);
    for (int y = 0; y < rows_; ++y) row(y).flags |= kRowDirty;
    return;
  }
  const size_t base = history() + size_t(top);
  std::vector<Row>& tmp = scratch_;
  tmp.resize(size_t(n));
  for (int i = 0; i < n; ++i) tmp[size_t(i)] = std::move(slot(base + size_t(i)));
  for (int i = 0; i + n < height; ++i) {
    slot(base + i) = std::move(slot(base + i + n));
    slot(base + i).flags |= kRowDirty;
  }
  for (int i = 0; i < n; ++i) {
    Row& r = slot(base + size_t(height - n + i));
    r = std::move(tmp[size_t(i)]);
    clear_row(r, bg);
  }
}

void Grid::scroll_down(int top, int bottom, int n, Color bg) {
  const int height = bottom - top + 1;
  if (n <= 0 || height <= 0) return;
  n = std::min(n, height);
  const size_t base = history() + size_t(top);
  std::vector<Row>& tmp = scratch_;
  tmp.resize(size_t(n));
  for (int i = 0; i < n; ++i) tmp[size_t(i)] = std::move(slot(base + size_t(height - n + i)));
  for (int i = height - 1; i >= n; --i) {
    slot(base + i) = std::move(slot(base + i - n));
    slot(base + i).flags |= kRowDirty;
  }
  for (int i = 0; i < n; ++i) {
    Row& r = slot(base + i);
    r = std::move(tmp[size_t(i)]);
    clear_row(r, bg);
  }
}

void Grid::set_max_history(size_t lines) {
  max_history_ = lines;
  prune();
}

void Grid::set_max_history_bytes(uint64_t bytes) {
  max_bytes_ = bytes;
  prune();
}

void Grid::clear_history() {
  while (history() > 0) drop_first();
  history_bytes_ = 0;
  packed_upto_ = screen_top();
  forget_thawed();
  // Hand the pages back: only the screen's rows move into a fresh pool.
  if (pool_->pages() > 2 * (size_t(rows_) / 64 + 1)) move_to_fresh_pool();
}

void Grid::reset() {
  clear_history();
  for (int y = 0; y < rows_; ++y) clear_row(row(y), kDefaultColor);
  // The entries stay in use until their owners unpin them, but pin_at finds nothing until set_pin
  // gives them a new place.
  for (auto& e : pins_) e.valid = false;
}

// Takes the first free entry, so an id must not be used after unpin: by then it may belong to
// another pin.
Grid::PinId Grid::pin(Point p) {
  for (size_t i = 0; i < pins_.size(); ++i) {
    if (!pins_[i].used) {
      pins_[i] = PinEntry{p, true, true};
      return PinId(i);
    }
  }
  pins_.push_back(PinEntry{p, true, true});
  return PinId(pins_.size() - 1);
}

void Grid::unpin(PinId id) {
  if (id < pins_.size()) pins_[id].used = false;
}

void Grid::set_pin(PinId id, Point p) {
  if (id < pins_.size() && pins_[id].used) pins_[id] = PinEntry{p, true, true};
}

std::optional<Point> Grid::pin_at(PinId id) const {
  if (id >= pins_.size() || !pins_[id].used || !pins_[id].valid) return std::nullopt;
  const Point p = pins_[id].p;
  // The line number is absolute, so a pin needs no update when its row scrolls into the history,
  // and it yields nullopt once that line is dropped.
  if (p.line < first_abs_ || p.line - first_abs_ >= size_) return std::nullopt;
  return p;
}

void Grid::resize_rows_only(int rows, int& cy) {
  if (rows < rows_) {
    int k = rows_ - rows;
    // Blank rows below the cursor go first.
    while (k > 0 && rows_ - 1 > cy) {
      Row& last = slot(size_ - 1);
      if (last.flags & (kRowWrapped | kRowContinued)) break;
      bool blank = true;
      for (int x = 0; x < cols_ && blank; ++x) blank = last.cells[x].cp == 0 && is_default(last.cells[x].bg);
      if (!blank) break;
      pool_->give(last.cells);
      last.cells = nullptr;
      last.extras = {};
      --size_;
      --rows_;
      --k;
    }
    // Then the top rows move into the history.
    for (int i = 0; i < k; ++i) {
      // Lowering rows_ is all it takes, since the screen is the tail of the ring; the bytes are
      // counted first, while row(0) is still the row that leaves. Going from 24 to 20 rows with
      // the cursor on row 23 moves 4 rows and puts the cursor on 19.
      history_bytes_ += row_bytes(row(0));
      --rows_;
    }
    cy -= k;
    prune();
  } else if (rows > rows_) {
    int k = rows - rows_;
    const int m = int(std::min<size_t>(size_t(k), history()));
    for (int i = 0; i < m; ++i) {
      Row& r = slot(history() - 1);
      history_bytes_ -= row_bytes(r);
      if (!r.cells) unpack_into(r);  // back on the screen
      ++rows_;
    }
    // Otherwise rows brought back here would lie before the mark when they scroll off again, and
    // compact would pass over them.
    packed_upto_ = std::min(packed_upto_, screen_top());
    cy += m;
    for (int i = m; i < k; ++i) {
      if (size_ == ring_.size()) grow_ring();
      Row& slot = ring_[(head_ + size_) & mask_];
      slot.cells = pool_->take();
      ++size_;
      ++rows_;
      clear_row(slot, kDefaultColor);
    }
  }
  if (cy < 0) cy = 0;
  if (cy >= rows_) cy = rows_ - 1;
  for (int y = 0; y < rows_; ++y) row(y).flags |= kRowDirty;
}

void Grid::cut_to(int cols, int rows, int& cy) {
  auto pool = std::make_unique<CellPool>(cols);
  const int keep = std::min(cols, cols_);
  forget_thawed();
  for (size_t i = 0; i < size_; ++i) {
    const Row& r = view(slot(i), cols_);
    Row fresh;
    fresh.cells = pool->take();
    std::fill(fresh.cells, fresh.cells + cols, Cell{});
    for (int x = 0; x < keep; ++x) copy_cell(fresh, x, r, x);
    // A wide character that loses its second half is blanked. Going from 80 to 40 columns, that is
    // one whose first half sits in column 39.
    if (keep < cols_ && keep > 0 && (fresh.cells[keep - 1].flags & kWide)) fresh.cells[keep - 1] = Cell{};
    for (int x = 0; x < keep; ++x)
      if (fresh.cells[x].flags & kWrapSpacer) fresh.cells[x] = Cell{};
    fresh.id = r.id;
    fresh.flags = uint16_t((r.flags & ~(kRowWrapped | kRowContinued)) | kRowDirty);
    slot(i) = std::move(fresh);
  }
  forget_thawed();
  packed_upto_ = first_abs_;
  pool_ = std::move(pool);
  // The width changes only after the copy, which reads rows at the old width, and before the
  // recount, which needs the new one.
  cols_ = cols;
  for (auto& e : pins_) e.p.col = std::min(e.p.col, cols - 1);
  history_bytes_ = recount_history_bytes();
  resize_rows_only(rows, cy);
  prune();
}

void Grid::resize(int cols, int rows, bool reflow, int& cx, int& cy) {
  if (cols != cols_) {
    if (reflow) {
      reflow_to(cols, rows, cx, cy);
      return;
    }
    cut_to(cols, rows, cy);
  } else {
    resize_rows_only(rows, cy);
  }
  cx = std::clamp(cx, 0, cols_ - 1);
}

}  // namespace korvane::term::vt
