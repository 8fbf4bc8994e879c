#pragma once
// Checks the targets share: text from a server that reaches the screen is
// clean or shows as clean.
#include <cstdlib>
#include <string_view>

#include "common/display_safe.h"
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

// Valid UTF-8 of at most `max_chars` code points that shows as clean text
// through display_safe (controls kept in the text are drawn escaped).
inline bool shown_clean(std::string_view s, std::size_t max_chars) {
  if (!text::is_valid_utf8(s) || text::utf8_length(s) > max_chars) return false;
  const std::string shown = display_safe(s);
  for (std::size_t pos = 0; pos < shown.size();) {
    const auto c = text::decode_utf8(shown, pos);
    if (!c || is_display_unsafe(*c)) return false;
  }
  return true;
}

inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace korvane::fuzz
