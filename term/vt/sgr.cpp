// Select Graphic Rendition, with both the semicolon and the colon forms of the
// extended colours and underline styles.
#include <algorithm>

#include "term/vt/state.h"

namespace korvane::term::vt {
namespace {

// Reads an extended colour starting at params[i] (the 38/48/58); advances i to
// the last parameter used. Returns false when the form is not understood.
bool extended_color(const Sequence& s, int& i, Color& out) {
  // The cap keeps every index inside the stored parameters, even when the sequence counted more of
  // them.
  const int n = std::min<int>(s.count, Sequence::kMaxParams);
  if (s.sub_follows(i)) {
    int sub[8];
    int ns = 0;
    int j = i;
    // Values past the eighth are stepped over without being stored, so j still ends on the last
    // attached one.
    while (j < n - 1 && s.sub_follows(j)) {
      ++j;
      if (ns < 8) sub[ns++] = s.params[j];
    }
    // Moved before the form is judged: in 38:9:1 the colour is rejected, yet i rests on the 1, so
    // the caller's loop does not take it for bold.
    i = j;
    if (ns >= 2 && sub[0] == 5) {
      out = palette_color(uint8_t(std::clamp(sub[1], 0, 255)));
      return true;
    }
    if (sub[0] == 2 && ns >= 4) {
      // 38:2:10:20:30 gives four values and red is sub[1]; 38:2:0:10:20:30 gives five and red is
      // sub[2].
      const int base = ns >= 5 ? 2 : 1;  // with or without the colour space id
      out = rgb_color(uint8_t(std::clamp(sub[base], 0, 255)), uint8_t(std::clamp(sub[base + 1], 0, 255)),
                      uint8_t(std::clamp(sub[base + 2], 0, 255)));
      return true;
    }
    return false;
  }
  if (i + 1 >= n) return false;
  const int kind = s.params[i + 1];
  if (kind == 5) {
    // A cut-off 38;5 moves i to n, which ends the caller's loop; otherwise the 5 would be read as
    // blink.
    if (i + 2 >= n) { i = n; return false; }
    out = palette_color(uint8_t(std::clamp(s.params[i + 2], 0, 255)));
    i += 2;
    return true;
  }
  if (kind == 2) {
    if (i + 4 >= n) { i = n; return false; }
    // Clamped before the cast, since 300 would wrap to 44 in a uint8_t instead of stopping at 255.
    out = rgb_color(uint8_t(std::clamp(s.params[i + 2], 0, 255)), uint8_t(std::clamp(s.params[i + 3], 0, 255)),
                    uint8_t(std::clamp(s.params[i + 4], 0, 255)));
    i += 4;
    return true;
  }
  // Only the unknown kind is used up: in 38;7;1 the 7 does not set inverse, but the 1 still sets
  // bold.
  i += 1;
  return false;
}

}  // namespace

void State::sgr(const Sequence& s) {
  Pen& p = pen_;
  const int n = std::min<int>(s.count, Sequence::kMaxParams);
  // No parameters means the same as a lone 0. The link is kept in the pen but is not set by SGR,
  // so it is carried over the reset.
  if (n == 0) {
    const uint16_t link = p.link;
    p = Pen{};
    p.link = link;
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int v = s.params[i];
    switch (v) {
      case 0: {
        const uint16_t link = p.link;
        p = Pen{};
        p.link = link;
        break;
      }
      case 1: p.attrs |= kBold; break;
      case 2: p.attrs |= kFaint; break;
      case 3: p.attrs |= kItalic; break;
      case 4: {
        Underline u = Underline::single;
        if (s.sub_follows(i) && i + 1 < n) {
          ++i;
          // 4:3 takes Underline(3); a value outside 0 to 5, as in 4:9, falls back to single.
          const int st = s.params[i];
          u = st >= 0 && st <= 5 ? Underline(st) : Underline::single;
          while (i < n - 1 && s.sub_follows(i)) ++i;  // ignore further sub-parameters
        }
        // The style fills a field of several bits, so the old ones go first; or-ing alone would
        // mix two styles.
        p.attrs = uint16_t((p.attrs & ~kUnderlineMask) | underline_bits(u));
        break;
      }
      case 5: case 6: p.attrs |= kBlink; break;
      case 7: p.attrs |= kInverse; break;
      case 8: p.attrs |= kInvisible; break;
      case 9: p.attrs |= kStrike; break;
      case 21: p.attrs = uint16_t((p.attrs & ~kUnderlineMask) | underline_bits(Underline::double_)); break;
      case 22: p.attrs &= uint16_t(~(kBold | kFaint)); break;
      case 23: p.attrs &= uint16_t(~kItalic); break;
      case 24: p.attrs &= uint16_t(~kUnderlineMask); break;
      case 25: p.attrs &= uint16_t(~kBlink); break;
      case 27: p.attrs &= uint16_t(~kInverse); break;
      case 28: p.attrs &= uint16_t(~kInvisible); break;
      case 29: p.attrs &= uint16_t(~kStrike); break;
      case 38: case 48: case 58: {
        Color c;
        if (extended_color(s, i, c)) {
          (v == 38 ? p.fg : v == 48 ? p.bg : p.ul) = c;
        }
        break;
      }
      case 39: p.fg = kDefaultColor; break;
      case 49: p.bg = kDefaultColor; break;
      case 53: p.attrs |= kOverline; break;
      case 55: p.attrs &= uint16_t(~kOverline); break;
      case 59: p.ul = kDefaultColor; break;
      default:
        // The bright codes land on palette entries 8 to 15: 94 gives 94 - 90 + 8 = 12.
        if (v >= 30 && v <= 37) p.fg = palette_color(uint8_t(v - 30));
        else if (v >= 40 && v <= 47) p.bg = palette_color(uint8_t(v - 40));
        else if (v >= 90 && v <= 97) p.fg = palette_color(uint8_t(v - 90 + 8));
        else if (v >= 100 && v <= 107) p.bg = palette_color(uint8_t(v - 100 + 8));
        // Unknown values and their sub-parameters are skipped.
        while (i < n - 1 && s.sub_follows(i)) ++i;
        break;
    }
  }
}

}  // namespace korvane::term::vt
