#pragma once
// Small text helpers for strings that arrive inside control sequences.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::term::vt {

// Valid UTF-8: invalid sequences become U+FFFD; the result is cut to at most
// limit bytes on a character boundary.
std::string sanitize_utf8(std::string_view in, size_t limit);
void append_utf8(std::string& out, uint32_t cp);
// Decodes the character at i and moves i past it; an invalid byte gives
// U+FFFD and moves one byte.
uint32_t next_utf8(std::string_view s, size_t& i);
// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view in);
std::string base64_encode(std::string_view in);
std::string hex_encode(std::string_view in);
std::optional<std::string> hex_decode(std::string_view in);
std::string percent_decode(std::string_view in);
// "rgb:r/g/b" (1 to 4 hex digits each) or "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb".
std::optional<uint32_t> parse_color_spec(std::string_view spec);
// "rgb:rrrr/gggg/bbbb" as xterm answers colour queries.
std::string color_spec(uint32_t rgb);

}  // namespace korvane::term::vt
