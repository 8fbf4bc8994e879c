#include "term/vt/width.h"

#include <array>
#include <utf8proc.h>

namespace korvane::term::vt {
namespace {

int raw_width(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  // Hangul Jamo medial vowels and final consonants join the syllable before them.
  if (cp >= 0x1160 && cp <= 0x11FF) return 0;
  if (cp == 0x200B) return 0;
  const auto cat = utf8proc_category(utf8proc_int32_t(cp));
  if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF) return 0;
  int w = utf8proc_charwidth(utf8proc_int32_t(cp));
  if (w < 0) return 1;
  if (w == 0) return cat == UTF8PROC_CATEGORY_CN ? 1 : 0;
  return w > 2 ? 2 : w;
}

// Widths of planes 0 and 1 (the BMP and the emoji plane), built once.
struct Table {
  std::array<uint8_t, 0x20000> w{};
  Table() {
    for (uint32_t cp = 0; cp < 0x20000; ++cp) w[cp] = uint8_t(raw_width(cp));
  }
};

}  // namespace

int char_width(uint32_t cp) {
  if (cp < 0x300) return cp >= 0x20 && (cp < 0x7F || cp >= 0xA0) ? 1 : 0;
  static const Table table;
  if (cp < 0x20000) return table.w[cp];
  if (cp > 0x10FFFF) return 1;
  if (cp < 0x40000) return 2;  // CJK extension planes
  return raw_width(cp);
}

bool grapheme_break(uint32_t prev, uint32_t cp, int32_t* state) {
  // Common cases without the table walk: Latin, Greek, Cyrillic and the like
  // below the combining marks, and CJK ideographs and kana after such text.
  const bool plain_prev = prev < 0x300 || (prev >= 0x2E80 && prev < 0xA000);
  if (plain_prev && prev >= 0x20 && (cp < 0x300 || (cp >= 0x2E80 && cp < 0xA000)) && cp >= 0x20 && cp != 0x7F) {
    *state = 0;
    return true;
  }
  return utf8proc_grapheme_break_stateful(utf8proc_int32_t(prev), utf8proc_int32_t(cp), state);
}

}  // namespace korvane::term::vt
