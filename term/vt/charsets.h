#pragma once
// Character sets that can be designated into G0..G3: only what programs still
// use (DEC Special Graphics for line drawing, the UK set's pound sign).
#include <cstdint>

namespace korvane::term::vt {

inline uint32_t map_charset(char set, uint8_t c) {
  if (set == '0' && c >= 0x5F && c <= 0x7E) {
    static constexpr uint16_t kDecGraphics[32] = {
        0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
        0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
        0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
    return kDecGraphics[c - 0x5F];
  }
  if (set == 'A' && c == '#') return 0x00A3;
  return c;
}

}  // namespace korvane::term::vt
