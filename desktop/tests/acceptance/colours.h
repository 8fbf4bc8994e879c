#pragma once
// Colours read off the screen: how far apart two are, and the one an area is
// mostly drawn in.
#include <cmath>
#include <map>
#include <vector>

namespace korvane::acceptance {

// The contrast ratio of two colours (0xRRGGBB) as WCAG measures it.
inline double contrast(unsigned a, unsigned b) {
  auto lum = [](unsigned c) {
    auto ch = [](unsigned v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch((c >> 16) & 0xFF) + 0.7152 * ch((c >> 8) & 0xFF) + 0.0722 * ch(c & 0xFF);
  };
  const double x = lum(a) + 0.05, y = lum(b) + 0.05;
  return x > y ? x / y : y / x;
}

// The colour most of the area is drawn in.
inline unsigned commonest(const std::vector<unsigned>& px) {
  std::map<unsigned, int> n;
  for (auto c : px) ++n[c];
  unsigned best = 0;
  int most = -1;
  for (const auto& [c, k] : n)
    if (k > most) best = c, most = k;
  return best;
}

}  // namespace korvane::acceptance
