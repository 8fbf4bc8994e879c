/*
 * Walks the text one code point at a time and copies, escapes or replaces each, so the result can
 * be longer than the input.
 */
#include "common/display_safe.h"

#include <fmt/format.h>

#include "common/text.h"

namespace korvane {

bool is_display_unsafe(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string display_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    auto c = text::decode_utf8(text, next);
    if (!c) {
      // A failed decode uses up one byte, so decoding resumes at the very next one.
      out.append("\xEF\xBF\xBD");
      ++pos;
      continue;
    }
    if (is_display_unsafe(*c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
    } else {
      out.append(text.substr(pos, next - pos));
    }
    pos = next;
  }
  return out;
}

}  // namespace korvane
