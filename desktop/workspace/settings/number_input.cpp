/*
 * Reads typed numbers strictly: the two field functions call parse_whole() with the largest value
 * their result type holds, then check their own range, so the narrowing cast cannot change the
 * number.
 */
#include "desktop/workspace/settings/number_input.h"

namespace korvane::desktop::workspace::settings {

std::optional<std::uint64_t> parse_whole(const QString& text, std::uint64_t max) {
  // trimmed() drops Unicode white space, not only ASCII blanks.
  const QString t = text.trimmed();
  qsizetype i = t.startsWith(u'+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - u'0');
    // Tested after each digit, so v is at most max before the next multiplication and cannot wrap
    // for the limits used here. With max 255, "256" gets past 25 and is refused at 256.
    if (v > max) return std::nullopt;
  }
  return v;
}

std::optional<std::uint8_t> font_size_input(const QString& text) {
  auto v = parse_whole(text, 255);
  if (!v || *v < kMinFontSize || *v > kMaxFontSize) return std::nullopt;
  return std::uint8_t(*v);
}

std::optional<std::uint32_t> scrollback_input(const QString& text) {
  auto v = parse_whole(text, 4294967295u);
  if (!v || *v < kMinScrollback || *v > kMaxScrollback) return std::nullopt;
  return std::uint32_t(*v);
}

}  // namespace korvane::desktop::workspace::settings
