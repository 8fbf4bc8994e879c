#pragma once
// The whole numbers typed into the settings pages: white space around them is
// dropped, a leading "+" is allowed, then ASCII digits only (no sign, group
// separator, point, exponent or unit).
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane::desktop::workspace::settings {

// The number when the text is one and not above `max`.
std::optional<std::uint64_t> parse_whole(const QString& text, std::uint64_t max);

inline constexpr int kMinFontSize = 8, kMaxFontSize = 72;
inline constexpr std::uint32_t kMinScrollback = 1000, kMaxScrollback = 1000000;

// A terminal font size from 8 to 72.
std::optional<std::uint8_t> font_size_input(const QString& text);
// A scrollback limit from 1,000 to 1,000,000 lines.
std::optional<std::uint32_t> scrollback_input(const QString& text);

}  // namespace korvane::desktop::workspace::settings
