#pragma once
// Cells, colours and the pen. A cell is 24 bytes with no heap parts: the extra
// code points of a combined character live in the row's side table.
#include <cstdint>

namespace korvane::term::vt {

// A colour as stored in cells: the top byte says which kind.
// 0: the default colour, 1: palette index in the low byte, 2: RGB in the low 24 bits.
using Color = uint32_t;
inline constexpr Color kDefaultColor = 0;
constexpr Color palette_color(uint8_t i) { return 0x01000000u | i; }
constexpr Color rgb_color(uint8_t r, uint8_t g, uint8_t b) {
  return 0x02000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr bool is_default(Color c) { return (c >> 24) == 0; }
constexpr bool is_palette(Color c) { return (c >> 24) == 1; }
constexpr bool is_rgb(Color c) { return (c >> 24) == 2; }
constexpr uint8_t palette_index(Color c) { return uint8_t(c & 0xFF); }
constexpr uint32_t rgb_of(Color c) { return c & 0xFFFFFF; }

// Style bits (16 bits, underline style in bits 8..10).
enum Attr : uint16_t {
  kBold = 0x1,
  kItalic = 0x2,
  kFaint = 0x4,
  kBlink = 0x8,
  kInverse = 0x10,
  kInvisible = 0x20,
  kStrike = 0x40,
  kOverline = 0x80,
  kUnderlineMask = 0x700,
};
enum class Underline : uint8_t { none = 0, single = 1, double_ = 2, curly = 3, dotted = 4, dashed = 5 };
constexpr uint16_t underline_bits(Underline u) { return uint16_t(uint16_t(u) << 8); }
constexpr Underline underline_of(uint16_t attrs) { return Underline((attrs >> 8) & 7); }

// Cell flags.
enum CellFlag : uint8_t {
  kWide = 0x1,        // head of a two-column character
  kWideTail = 0x2,    // second column of a wide character
  kWrapSpacer = 0x4,  // blank at the row end left by a wide character that wrapped
  // Semantic kind in bits 3..4 (shell integration): 0 output, 1 prompt, 2 input.
  kSemanticMask = 0x18,
};
enum class Semantic : uint8_t { output = 0, prompt = 1, input = 2 };
constexpr uint8_t semantic_bits(Semantic s) { return uint8_t(uint8_t(s) << 3); }
constexpr Semantic semantic_of(uint8_t flags) { return Semantic((flags >> 3) & 3); }

struct Pen {
  Color fg = kDefaultColor;
  Color bg = kDefaultColor;
  Color ul = kDefaultColor;  // underline colour
  uint16_t attrs = 0;
  uint16_t link = 0;  // hyperlink id, 0 for none
  bool operator==(const Pen&) const = default;
};

struct Cell {
  uint32_t cp = 0;  // 0: empty (never written or erased)
  Color fg = kDefaultColor;
  Color bg = kDefaultColor;
  Color ul = kDefaultColor;
  uint16_t attrs = 0;
  uint16_t link = 0;
  uint8_t flags = 0;
  uint8_t extra = 0;       // number of extra code points (0..15)
  uint16_t extra_at = 0;   // index of the first one in the row's side table

  Pen pen() const { return Pen{fg, bg, ul, attrs, link}; }
  void set_pen(const Pen& p) {
    fg = p.fg; bg = p.bg; ul = p.ul; attrs = p.attrs; link = p.link;
  }
  bool same_style(const Cell& o) const {
    return fg == o.fg && bg == o.bg && ul == o.ul && attrs == o.attrs && link == o.link;
  }
};
static_assert(sizeof(Cell) == 24);

// A blank cell as erase leaves it: no character, the pen's background only.
inline Cell blank_cell(Color bg) {
  Cell c;
  c.bg = bg;
  return c;
}

}  // namespace korvane::term::vt
