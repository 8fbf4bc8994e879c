#pragma once
// Text from servers, imports and other devices (host, tag, group and device
// names, server prompts and banners, file names) is shown only in this form,
// so control and bidirectional formatting characters cannot reshape what the
// user sees around it.
#include <string>
#include <string_view>

namespace korvane {

// Invalid UTF-8 becomes U+FFFD; then U+0000–U+001F, U+007F–U+009F, U+061C,
// U+200E, U+200F, U+2028–U+202E and U+2066–U+2069 are written as "\u{hex}"
// (lower-case, no leading zeros). Everything else stays.
std::string display_safe(std::string_view text);

// True for the characters display_safe escapes.
bool is_display_unsafe(char32_t c) noexcept;

}  // namespace korvane
