#pragma once
// The wall clock in the units that records and files store.
#include <chrono>
#include <cstdint>
#include <optional>

namespace korvane::clock {

// Milliseconds since the Unix epoch: 0 before the epoch, INT64_MAX when it does not fit.
std::int64_t now_unix_ms();
std::int64_t unix_ms_of(std::chrono::system_clock::time_point t);

// Whole seconds since the epoch when the flag is set (0 before, UINT32_MAX when too large).
std::optional<std::uint32_t> now_unix_secs_u32(bool wanted);
std::uint32_t unix_secs_u32_of(std::chrono::system_clock::time_point t);

// a + b without overflow past the signed 64-bit range.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace korvane::clock
