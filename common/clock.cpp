/*
 * Converts system clock times to Unix milliseconds and seconds, clamping what does not fit.
 */
#include "common/clock.h"

#include <limits>

namespace korvane::clock {

std::int64_t unix_ms_of(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  // With negative times gone, the cast's rounding towards zero is a floor: 1.9 ms gives 1.
  if (since < decltype(since)::zero()) return 0;
  // floor to whole milliseconds; the clock's own representation is wider than ms.
  const auto ms = duration_cast<milliseconds>(since).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : ms;
}

std::int64_t now_unix_ms() { return unix_ms_of(std::chrono::system_clock::now()); }

std::uint32_t unix_secs_u32_of(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since < decltype(since)::zero()) return 0;
  const auto s = duration_cast<seconds>(since).count();
  // Compared in 64 bits before narrowing, because the cast would wrap 4294967296 to 0.
  if (s > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(s);
}

std::optional<std::uint32_t> now_unix_secs_u32(bool wanted) {
  // Nothing, rather than 0, which is a valid result for times before the epoch.
  if (!wanted) return std::nullopt;
  return unix_secs_u32_of(std::chrono::system_clock::now());
}

}  // namespace korvane::clock
