#pragma once
// Checks the targets share: text from a server that reaches the screen is
// clean, and lines of a stream come back as they were sent.
#include <cstdlib>
#include <string_view>

#include "common/text.h"

namespace korvane::fuzz {

// Valid UTF-8 of at most `max_chars` code points, without C0/C1 controls,
// DEL or the bidirectional embeddings, overrides and isolates.
inline bool clean(std::string_view s, std::size_t max_chars) {
  if (!text::is_valid_utf8(s)) return false;
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto c = text::decode_utf8(s, pos);
    if (!c) return false;
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || (*c >= 0x202A && *c <= 0x202E) || (*c >= 0x2066 && *c <= 0x2069))
      return false;
    ++n;
  }
  return n <= max_chars;
}

inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace korvane::fuzz
