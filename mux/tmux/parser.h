#pragma once
// Small pure parsers for tmux answers: fields, escapes, numbers, identifiers,
// window rows and the version.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mux/error.h"
#include "mux/records.h"

namespace korvane::mux::tmux::parser {

// Exactly n fields at single spaces; a backslash takes the next byte into the
// field (tmux's #{q:} escaping), and once n fields exist the last one takes the
// rest of the line, spaces included. Fewer fields, or a trailing lone
// backslash, give nothing.
std::optional<std::vector<std::string>> split_fields(std::string_view line, std::size_t n);
// Cut at the first n-1 spaces, no escapes; the last piece keeps the rest.
std::optional<std::vector<std::string_view>> split_n(std::string_view line, std::size_t n);
// \ooo (first digit 0-3) and \\ \a \b \f \n \r \s \t \v; other backslashes stay.
std::string unescape(std::string_view bytes);
// Only \ooo; the second value counts backslashes that began no octal escape.
std::pair<std::string, std::size_t> unescape_octal(std::string_view bytes);
// Digits only, unsigned 64-bit.
std::optional<std::uint64_t> number(std::string_view field);
std::optional<std::string> sigil_id(std::string_view field, char sigil);
// The number of a "$", "@" or "%" id ("$3": 3), unsigned 32-bit.
std::optional<std::uint32_t> sigil_number(std::string_view field, char sigil);
inline std::optional<std::string> session_id(std::string_view field) { return sigil_id(field, '$'); }
std::optional<std::array<std::uint64_t, 3>> block_numbers(std::string_view text);
std::string lossy_text(std::string_view bytes);
// Unescaped, decoded and cleaned to 256 characters.
std::string name_text(std::string_view field);
inline MuxError output_error(std::string text) {
  return MuxError::of(MuxError::Kind::unexpected_output, std::move(text));
}
// Decimal digits only ("-" allowed for signed), the type's range.
std::optional<std::int32_t> signed32(std::string_view field);
std::optional<std::uint32_t> unsigned32(std::string_view field);
std::optional<std::uint16_t> unsigned16(std::string_view field);

struct WindowRow {
  std::string id;
  std::uint32_t index = 0;
  bool active = false;
  bool zoomed = false;
  TmuxLayout layout;
  std::string flags;
  std::string name;
};
// One row of the window format.
std::optional<WindowRow> window_row(std::string_view line);

}  // namespace korvane::mux::tmux::parser

namespace korvane::mux::tmux::control {

struct Version {
  std::uint32_t major = 0, minor = 0;
  auto operator<=>(const Version&) const = default;
};
// "3.3a" (3, 3); "next-3.6" (3, 6); nothing for "master" or "3.2rc".
std::optional<Version> parse_version(std::string_view text);

}  // namespace korvane::mux::tmux::control
