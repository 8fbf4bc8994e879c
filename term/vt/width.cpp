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

struct BmpTable {
  std::array<uint8_t, 0x10000> w{};
  BmpTable() {
    for (uint32_t cp = 0; cp < 0x10000; ++cp) w[cp] = uint8_t(raw_width(cp));
  }
};

}  // namespace

int char_width(uint32_t cp) {
  if (cp < 0x300) return cp >= 0x20 && (cp < 0x7F || cp >= 0xA0) ? 1 : 0;
  static const BmpTable table;
  if (cp < 0x10000) return table.w[cp];
  if (cp > 0x10FFFF) return 1;
  return raw_width(cp);
}

bool grapheme_break(uint32_t prev, uint32_t cp, int32_t* state) {
  return utf8proc_grapheme_break_stateful(utf8proc_int32_t(prev), utf8proc_int32_t(cp), state);
}

}  // namespace korvane::term::vt
