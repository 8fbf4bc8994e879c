#pragma once
// The text rules every stored text passes: character bounds, no surrounding
// white space, no control characters, already in NFC.
#include <cstddef>
#include <cstdint>
#include "common/result.h"
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/component_errors/vault_error.h"

namespace korvane::vault::records::text {

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// Number of Unicode scalar values, or none when the text is not valid UTF-8.
std::optional<std::size_t> char_count(std::string_view s) noexcept;
// Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;
// True when any character of the (valid UTF-8) text is white space.
bool has_white_space(std::string_view s) noexcept;
bool is_nfc(std::string_view s);
// The text in NFC; none when it is not valid UTF-8.
std::optional<std::string> to_nfc(std::string_view s);
// Full Unicode lower-casing (final sigma included); none when not valid UTF-8.
std::optional<std::string> to_lower(std::string_view s);
// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view s) noexcept;

// Count of code points in [min, max], no surrounding white space, no control
// characters, and in NFC.
bool is_valid_text(std::string_view s, std::size_t min_chars, std::size_t max_chars);
// A name the user gives a record (1 to 128 characters): is_valid_text, and no
// C1 control either (U+0080..U+009F), which terminals act on.
bool is_valid_name(std::string_view s);
// A valid text of 1 to 4096 characters beginning with "/" or "~/".
bool is_valid_path(std::string_view s);
// 1 to 64 bytes of ASCII letters, digits, ".", "_" or "-".
bool is_valid_short(std::string_view s) noexcept;
// A name of 1 to max bytes: ASCII letter or "_", then letters, digits or "_".
bool is_identifier(std::string_view s, std::size_t max_bytes) noexcept;

}  // namespace korvane::vault::records::text

namespace korvane::vault::records {
// The text after a big-endian 32-bit length when the blob is longer than it
// and the text is valid UTF-8.
std::optional<std::string> ssh_string_utf8(std::span<const std::uint8_t> blob);
}  // namespace korvane::vault::records

namespace korvane::vault::records {
// Absent, or ASCII only and a valid text of 1 to 64 characters.
Expected<void, VaultError> validate_sort_key(const std::optional<std::string>& key);
}  // namespace korvane::vault::records
