/*
 * Builds the 256-entry colour table from constants and arithmetic, each entry packed as 0xRRGGBB.
 */
#pragma once
// The xterm 256-colour palette: 16 system colours, a 6x6x6 cube, 24 greys.
#include <array>
#include <cstdint>

namespace korvane::term::vt {

inline std::array<uint32_t, 256> xterm_palette() {
  std::array<uint32_t, 256> p{};
  static constexpr uint32_t kSystem[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                           0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                           0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
  for (int i = 0; i < 16; ++i) p[size_t(i)] = kSystem[i];
  static constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  // Red is the top base-6 digit: entry 196 gives i = 180, digits 5, 0, 0, so 0xff0000.
  for (int i = 0; i < 216; ++i)
    p[size_t(16 + i)] = (kLevels[i / 36] << 16) | (kLevels[(i / 6) % 6] << 8) | kLevels[i % 6];
  for (int i = 0; i < 24; ++i) {
    // Greys run from 8 to 238 in steps of 10.
    const uint32_t v = uint32_t(8 + 10 * i);
    p[size_t(232 + i)] = (v << 16) | (v << 8) | v;
  }
  return p;
}

}  // namespace korvane::term::vt
