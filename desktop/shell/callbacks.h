#pragma once
// Two small value functions that desktop parts pass as callbacks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::desktop {

namespace sftp {
// With the flag set: now as whole seconds since the epoch, clamped to 0..2^32-1.
std::optional<std::uint32_t> now_unix_secs(bool stamp);
// The same with the clock given (for the edges of the range).
std::optional<std::uint32_t> now_unix_secs(bool stamp, const std::function<std::chrono::system_clock::time_point()>& clock);
}  // namespace sftp

// The text when the candidate equals it byte for byte.
std::optional<std::string> text_if_equal(std::string_view text, std::string_view candidate);

}  // namespace korvane::desktop
