#pragma once
// Rows and scrollback. A grid is a ring of rows whose cells sit in pages of a
// pool, so scrolling moves no cells and allocates nothing once the scrollback
// is full: the oldest row's cells are reused for the new one. The screen is the
// last `rows` rows of the ring; everything before it is history.
// History rows are packed when the terminal is quiet (compact): a packed row
// has no cells, and reads see it through a small set of unpacked copies.
#include <cstddef>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "term/vt/cell.h"

namespace korvane::term::vt {

enum RowFlag : uint16_t {
  kRowWrapped = 0x1,     // the row wraps into the next one
  kRowContinued = 0x2,   // the row continues the previous one
  kRowPrompt = 0x4,      // a prompt starts on this row
  kRowPromptCont = 0x8,  // continuation row of a prompt
  kRowHasLink = 0x10,    // some cell carries a hyperlink
  kRowDirty = 0x8000,
};

struct Row {
  Cell* cells = nullptr;  // null while packed
  // Extra code points of combined characters; while packed, the packed cells
  // (the row stays this small: region scrolls move rows by the dozen per line).
  std::vector<uint32_t> extras;
  uint64_t id = 0;  // stable identity; a new one when the row is recycled
  uint16_t flags = 0;
  uint32_t packed_extras = 0;  // extra code points inside the packed cells
};
static_assert(sizeof(Row) == 48);

// Pages of cells for rows of one width.
class CellPool {
public:
  explicit CellPool(int cols) : cols_(cols) {}
  Cell* take();
  void give(Cell* c) { free_.push_back(c); }
  int cols() const { return cols_; }
  size_t pages() const { return pages_.size(); }

private:
  static constexpr int kPageRows = 64;
  int cols_;
  std::vector<std::unique_ptr<Cell[]>> pages_;
  std::vector<Cell*> free_;
};

// A position that follows its content through scrolling, pruning and reflow.
// line is absolute: lines dropped from the top still count.
struct Point {
  uint64_t line = 0;
  int col = 0;
  bool operator==(const Point&) const = default;
};

// Whether a comes before b in reading order.
inline bool before(const Point& a, const Point& b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

class Grid {
public:
  static constexpr uint64_t kNoByteLimit = ~uint64_t(0);

  Grid(int cols, int rows, size_t max_history, uint64_t max_history_bytes);
  ~Grid();
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  size_t history() const { return size_ - size_t(rows_); }
  size_t total() const { return size_; }
  // Absolute number of the first line still kept.
  uint64_t first_line() const { return first_abs_; }
  // Absolute number of the screen's top row.
  uint64_t screen_top() const { return first_abs_ + history(); }

  // A packed line is unpacked in place for a writer; a reader gets an unpacked
  // copy that stays valid for the next kThawed reads of other packed lines.
  Row& line(size_t i) {
    Row& r = slot(i);
    if (!r.cells) thaw_line(i);
    return r;
  }
  const Row& line(size_t i) const { return view(slot(i), cols_); }
  // Screen rows are never packed.
  Row& row(int y) { return slot(history() + size_t(y)); }
  const Row& row(int y) const { return slot(history() + size_t(y)); }
  // A line by absolute number, or null when pruned or beyond the end.
  const Row* at(uint64_t abs) const;
  void clear_dirty(uint64_t abs);

  // Packs up to budget history rows that still have cells, oldest first, and
  // hands the cell pages back once none is left. Returns how many remain.
  size_t compact(size_t budget);
  size_t unpacked_history() const;
  size_t cell_pages() const { return pool_->pages(); }
  // Calls visit on every hyperlink id held in the cells (packed ones too).
  void visit_links(const std::function<void(uint16_t&)>& visit);

  // Scrolls [top, bottom] up by n; with to_history (full-width region starting
  // at the top of the primary screen) the rows leave into the history.
  void scroll_up(int top, int bottom, int n, Color bg, bool to_history);
  void scroll_down(int top, int bottom, int n, Color bg);
  void clear_row(Row& r, Color bg);
  void clear_cells(Row& r, int from, int to, Color bg);  // [from, to)

  // Combined characters.
  void add_extra(Row& r, Cell& c, uint32_t cp);
  const uint32_t* extras(const Row& r, const Cell& c) const { return r.extras.data() + c.extra_at; }
  // Copies a cell with its extra code points from one row to another.
  void copy_cell(Row& dst, int dx, const Row& src, int sx);

  // Limits; shrinking one prunes at once.
  void set_max_history(size_t lines);
  void set_max_history_bytes(uint64_t bytes);
  size_t max_history() const { return max_history_; }
  uint64_t max_history_bytes() const { return max_bytes_; }
  uint64_t history_bytes() const { return history_bytes_; }
  // The byte cost of a row as the limit counts it.
  size_t row_bytes(const Row& r) const;
  // Recounts the history bytes (for checks).
  uint64_t recount_history_bytes() const;
  void clear_history();
  // Empties history and screen; every pin becomes invalid (ids stay reserved).
  void reset();

  // Pins.
  using PinId = uint32_t;
  PinId pin(Point p);
  void unpin(PinId id);
  std::optional<Point> pin_at(PinId id) const;  // nullopt once its line was dropped
  void set_pin(PinId id, Point p);
  template <class F> void for_each_pin(F&& f) const {
    for (const auto& e : pins_) if (e.used) f(e.p, e.valid);
  }

  // Rebuilds the grid at a new size. Primary grids reflow soft-wrapped lines;
  // others cut or extend rows. cursor is in screen coordinates and is moved.
  void resize(int cols, int rows, bool reflow, int& cx, int& cy);

private:
  static constexpr size_t kThawed = 16;
  Row& slot(size_t i) { return ring_[(head_ + i) & mask_]; }
  const Row& slot(size_t i) const { return ring_[(head_ + i) & mask_]; }
  const Row& view(const Row& r, int cols) const;
  void thaw_line(size_t i);
  void unpack_into(Row& r);  // gives a packed row cells of its own again
  void pack(Row& r);
  void forget_thawed() const;
  void move_to_fresh_pool();
  void grow_ring();
  void prune();
  void push_line(Color bg);  // appends a blank line at the end (screen grows by one)
  void drop_first();
  void resize_rows_only(int rows, int& cy);
  void reflow_to(int cols, int rows, int& cx, int& cy);
  void cut_to(int cols, int rows, int& cy);

  int cols_, rows_;
  size_t max_history_;
  uint64_t max_bytes_;
  uint64_t history_bytes_ = 0;
  std::unique_ptr<CellPool> pool_;
  std::vector<Row> ring_;
  size_t head_ = 0, size_ = 0, mask_ = 0;
  uint64_t first_abs_ = 0;
  uint64_t next_id_ = 1;
  struct PinEntry {
    Point p;
    bool used = false;
    bool valid = true;
  };
  std::vector<PinEntry> pins_;
  std::vector<Row> scratch_;  // rows in flight during a region scroll
  uint64_t packed_upto_ = 0;  // history lines before this one are all packed
  std::vector<uint8_t> pack_buf_;
  struct Thawed {
    uint64_t id = 0;
    int cols = 0;
    std::unique_ptr<Cell[]> cells;
    Row row;
  };
  mutable std::array<Thawed, kThawed> thawed_;
  mutable size_t next_thawed_ = 0;
};

}  // namespace korvane::term::vt
