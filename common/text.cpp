/*
 * Decodes, checks, trims and repairs UTF-8, and writes code points and hex. Validation, trimming
 * and repair go through decode_utf8, so they agree on what counts as a valid sequence. Each caller
 * decides what a failed decode means: reject the text, keep the byte as non-space, or replace it.
 */
#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace korvane::text {

// The caller must ensure pos < s.size(). On failure pos is left where it was, so callers choose
// how far to skip.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int n;
  char32_t c;
  char32_t min;
  // n counts the continuation bytes and min is the smallest code point that needs this length. For
  // C3 A9, c starts at 3 and ends as (3 << 6) | 0x29 = 0xE9.
  if ((b0 & 0xE0) == 0xC0) { n = 1; c = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { n = 2; c = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { n = 3; c = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (s.size() - pos <= static_cast<std::size_t>(n)) return std::nullopt;
  for (int i = 1; i <= n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as C0 80 for zero, along with surrogates and values past the
  // Unicode range.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += n + 1;
  return c;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Runs of ASCII eight bytes at a time.
    std::uint64_t w;
    // The mask tests the top bit of all eight bytes, so byte order does not matter; memcpy allows
    // any alignment. A block with a non-ASCII byte falls through to decode one code point.
    if (pos + 8 <= s.size() && (std::memcpy(&w, s.data() + pos, 8), (w & 0x8080808080808080ull) == 0)) {
      pos += 8;
      continue;
    }
    if (!decode_utf8(s, pos)) return false;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) noexcept {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) noexcept {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t p = start;
    auto c = decode_utf8(s, p);
    if (!c || !is_unicode_space(*c)) break;
    start = p;
  }
  return trim_end(s.substr(start));
}

std::string_view trim_end(std::string_view s) noexcept {
  // Scans forward because a space may take several bytes; text that is all space leaves this at 0
  // and gives an empty view.
  std::size_t end = 0;  // end of the last non-space code point
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t q = p;
    auto c = decode_utf8(s, q);
    // An invalid byte is stepped over singly and counts as content, so it is kept.
    if (!c) q = p + 1;
    if (!c || !is_unicode_space(*c)) end = q;
    p = q;
  }
  return s.substr(0, end);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t p = pos;
    if (decode_utf8(s, p)) {
      out.append(s.substr(pos, p - pos));
      pos = p;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves one byte, not a whole sequence: a cut-off E2 82 at the end becomes two replacement
      // characters.
      ++pos;
    }
  }
  return out;
}

std::string hex_lower(const std::uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 0xF];
  }
  return out;
}

}  // namespace korvane::text
