#pragma once
// Small UTF-8 helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::text {

bool is_valid_utf8(std::string_view s) noexcept;
// Decodes the code point at s[pos], advancing pos; nullopt on an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) noexcept;
std::size_t utf8_length(std::string_view s) noexcept;  // code points; s must be valid
// The Unicode White_Space property.
bool is_unicode_space(char32_t c) noexcept;
// s without leading and trailing Unicode white space (invalid bytes are not space).
std::string_view trim(std::string_view s) noexcept;
// s without its trailing Unicode white space.
std::string_view trim_end(std::string_view s) noexcept;
// The UTF-8 encoding of one code point appended (a surrogate or one past U+10FFFF
// is the caller's to keep out).
void append_utf8(std::string& out, char32_t c);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);
std::string hex_lower(const std::uint8_t* p, std::size_t n);

}  // namespace korvane::text
