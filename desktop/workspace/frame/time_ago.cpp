/*
 * Turns the distance between two millisecond times into one phrase, rounded down to whole units:
 * 7'199'999 ms reads as 1 hour.
 */
#include "desktop/workspace/frame/time_ago.h"

#include <cstdint>

namespace korvane::desktop::workspace {

std::string time_ago(i18n::Language lang, std::int64_t now_ms, std::int64_t then_ms) {
  std::int64_t d = 0;
  // When the subtraction overflows, a time ahead becomes -1 and reads "just now"; one far past
  // becomes INT64_MAX and reads in days.
  if (__builtin_sub_overflow(now_ms, then_ms, &d)) d = then_ms > now_ms ? -1 : INT64_MAX;
  if (d <= 59'999) return i18n::tr(lang, "common.time_ago.just_now");
  if (d < 3'600'000) return i18n::plural(lang, "common.time_ago.minutes", std::uint64_t(d / 60'000));
  if (d <= 86'399'999) return i18n::plural(lang, "common.time_ago.hours", std::uint64_t(d / 3'600'000));
  return i18n::plural(lang, "common.time_ago.days", std::uint64_t(d / 86'400'000));
}

}  // namespace korvane::desktop::workspace
