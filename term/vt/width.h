#pragma once
// Character widths (East Asian Width, UAX #11) and grapheme cluster breaks
// (UAX #29), both from libutf8proc. Widths of the BMP come from a table built once.
#include <cstdint>

namespace korvane::term::vt {

// 0 for combining marks and other zero-width characters, 2 for wide ones, else 1.
int char_width(uint32_t cp);

// Whether a grapheme cluster boundary lies between prev and cp; state carries the
// break state across calls (start with 0 for each cluster).
bool grapheme_break(uint32_t prev, uint32_t cp, int32_t* state);

}  // namespace korvane::term::vt
