#pragma once
// The selection: two pins in the grid it was made on, so it follows its text
// through scrolling and reflow. Positions are viewport cells (col, row).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "term/vt/screen.h"

namespace korvane::term::vt {

enum class Gesture : uint8_t { word = 2, line = 3, output = 4 };

class Selection {
public:
  explicit Selection(Screen& screen) : screen_(screen) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  bool select_range(int c0, int r0, int c1, int r1);
  // A word, a logical line or a command's output around the cell.
  bool select_at(Gesture g, int col, int row);
  // The screen and count rows of scrollback above it, as whole rows.
  bool select_rows(uint32_t count);
  void clear();
  bool active() const { return sel_.has_value(); }
  // After output: a selection whose text changed under it (or went with its
  // lines) is dropped, so it never shows or copies what was not selected.
  // True when it was dropped.
  bool drop_if_changed();
  // The selection as UTF-8 text, rows joined by line feeds (soft wraps joined).
  std::optional<std::string> text() const;
  // Selected columns [first, last] of a viewport row, if any.
  std::optional<std::pair<int, int>> columns(int row) const;

private:
  void set(Point a, Point b, bool rows, bool line_end = false);
  std::optional<size_t> text_hash() const;

  Screen& screen_;
  struct Sel {
    const Grid* grid;
    Grid::PinId a, b;
    bool rows;      // whole rows (line selection)
    bool line_end;  // a line gesture's: its line break is part of it
    size_t hash = 0;  // of the text when made
  };
  std::optional<Sel> sel_;
};

}  // namespace korvane::term::vt
