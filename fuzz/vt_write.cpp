// Arbitrary output with resizes and limit changes in between; after every step
// the terminal's invariants must hold (cursor inside, pins valid, wide cells
// paired, scrollback bytes counted right).
// links: korvane_term
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "term/vt/terminal.h"

namespace vt = korvane::term::vt;

namespace {

// Aborts the run on the first broken rule, so the fuzzer reports the input that led there. The
// terminal describes a breach as text, and an empty text means none.
void check(const vt::Terminal& t, vt::Grid::PinId pin) {
  const std::string bad = t.check_invariants();
  if (!bad.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", bad.c_str());
    std::abort();
  }
  // A pin that no longer resolves is accepted. One that does must lie in the half-open ranges from
  // first_line() for total() lines and from 0 to cols(). The lower line bound is tested first, so
  // the subtraction after it starts from a line not below first_line().
  if (auto p = t.primary().pin_at(pin)) {
    if (p->line < t.primary().first_line() || p->line - t.primary().first_line() >= t.primary().total() ||
        p->col < 0 || p->col >= t.cols()) {
      std::fprintf(stderr, "pin outside the grid\n");
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::Config cfg;
  cfg.cols = 20;
  cfg.rows = 6;
  cfg.scrollback_lines = 1000;
  auto made = vt::Terminal::create(cfg);
  if (!made) std::abort();
  vt::Terminal& t = **made;
  auto& grid = const_cast<vt::Grid&>(t.primary());
  const auto pin = grid.pin(vt::Point{grid.screen_top() + 2, 3});
  size_t i = 0;
  // Each round takes one op byte, so the loop ends even when a write is empty. An op from 0xF0
  // that lacks its operand bytes fails its condition and lands in the last branch as a length:
  // 0xF0 with one byte left writes that byte.
  while (i < size) {
    const uint8_t op = data[i++];
    if (op == 0xF0 && i + 1 < size) {
      (void)t.resize(1 + data[i] % 90, 1 + data[i + 1] % 30);
      i += 2;
    } else if (op == 0xF1 && i < size) {
      t.set_scrollback_bytes(data[i++] * 64u);
    } else if (op == 0xF2) {
      t.clear_scrollback();
    } else if (op == 0xF3) {
      grid.set_pin(pin, vt::Point{grid.screen_top(), 0});
    } else if (op == 0xF4 && i + 3 < size) {
      // Selections survive whatever comes after them.
      t.select_range(data[i] % 100, data[i + 1] % 40, data[i + 2] % 100, data[i + 3] % 40);
      (void)t.selection_text();
      i += 4;
    } else if (op == 0xF5 && i < size) {
      t.select_at(vt::Terminal::Gesture(2 + data[i] % 3), data[i] % 17, data[i] % 5);
      ++i;
    } else if (op == 0xF6 && i < size) {
      const char text[2] = {char('a' + data[i] % 4), 0};
      t.search_set(text);
      t.search_next();
      ++i;
    } else if (op == 0xF7) {
      vt::Terminal::RenderRow row;
      for (int y = 0; y < t.rows(); ++y) t.render_row(y, row);
      (void)t.image_placements();
      (void)t.cursor_state();
      (void)t.selection_text();
    } else if (op == 0xF8 && i < size) {
      // The cast makes the step signed, so 0xFF scrolls by -1 and 0x05 by 5.
      t.scroll_viewport(int8_t(data[i++]));
    } else if (op == 0xF9 && i < size) {
      (void)grid.compact(data[i++]);  // the quiet moment's packing, part of it
    } else {
      // Here the op is the length of the output: 5 writes the next five bytes, or fewer at the end
      // of the input.
      const size_t n = std::min<size_t>(op, size - i);
      t.write(std::string_view(reinterpret_cast<const char*>(data + i), n));
      i += n;
    }
    check(t, pin);
  }
  return 0;
}
