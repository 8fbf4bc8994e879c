#pragma once
// Search over the active grid, scrollback included, case-folded for ASCII.
// Matches are found again lazily after the screen changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/vt/screen.h"

namespace korvane::term::vt {

class Search {
public:
  explicit Search(Screen& screen) : screen_(screen) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  void set(std::string_view text);  // empty ends the search
  bool searching() const { return !text_.empty(); }
  // The screen changed: matches are found again when next asked for.
  void mark_stale() { stale_ = true; }
  // A new query makes its newest match the current one. "Next" goes towards
  // older output (up); the view scrolls to show the match.
  bool next();
  bool prev();
  size_t match_count();
  // Index of the selected match, when one is selected.
  std::optional<size_t> current() const { return selected_; }
  // 0 none, 16 inside a match, 32 inside the selected match.
  uint8_t flags(int col, int row);

private:
  struct Match {
    Point start, end;  // inclusive
  };
  void refresh();

  Screen& screen_;
  std::string text_;
  std::vector<Match> matches_;
  bool stale_ = true;
  std::optional<size_t> selected_;
};

}  // namespace korvane::term::vt
