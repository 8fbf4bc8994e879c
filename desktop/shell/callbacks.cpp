/*
 * Gives the current time as an unsigned 32-bit value, and compares two texts, returning an owned
 * copy on a match.
 */
#include "desktop/shell/callbacks.h"

#include <algorithm>

namespace korvane::desktop {

namespace sftp {
std::optional<std::uint32_t> now_unix_secs(bool stamp,
                                           const std::function<std::chrono::system_clock::time_point()>& clock) {
  if (!stamp) return std::nullopt;
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(clock().time_since_epoch()).count();
  // Without the clamp the cast would wrap: 4294967300 would become 4, where it now gives
  // 4294967295. Times before the epoch give 0.
  return static_cast<std::uint32_t>(std::clamp<long long>(secs, 0, 4294967295LL));
}

std::optional<std::uint32_t> now_unix_secs(bool stamp) {
  return now_unix_secs(stamp, [] { return std::chrono::system_clock::now(); });
}
}  // namespace sftp

std::optional<std::string> text_if_equal(std::string_view text, std::string_view candidate) {
  if (text != candidate) return std::nullopt;
  return std::string(text);
}

}  // namespace korvane::desktop
