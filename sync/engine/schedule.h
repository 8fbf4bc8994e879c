#pragma once
// When the next cycle is due and what a finished cycle means for the next
// attempt. Plain values; the engine keeps them behind its state lock. Times
// are monotonic durations since the engine's clock was made.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace korvane::sync::engine {

using Mono = std::chrono::nanoseconds;

enum class SyncTrigger : std::uint8_t {
  local_change = 0,
  start = 1,
  start_2 = 2,
  resume = 3,
  start_4 = 4,
  nudge = 5,
  pause = 6,
};

struct SyncSchedule {
  std::optional<Mono> poll_interval;
  std::optional<Mono> first_change;
  std::optional<Mono> last_change;
  std::optional<Mono> last_finished;
  std::optional<Mono> retry_at;
  std::uint32_t failed_cycles = 0;
  bool enabled = true;
  bool requested = false;
  bool blocked = false;

  void apply(SyncTrigger t, Mono now);
  // None: nothing is due until a trigger.
  std::optional<Mono> next_deadline() const;
};

struct ScheduleDecision {
  enum class Kind : std::uint8_t { success, blocked, keep, retry_after, back_off } kind = Kind::keep;
  Mono delay{};  // retry_after
};

// 5 s doubling up to 900 s, by the count of failures before this one.
Mono back_off_base(std::uint32_t failed_cycles);
// `r` in -1..1 spreads the base by ±20 %.
Mono back_off_delay(std::uint32_t failed_cycles, double r);
// Two bytes of the system's randomness as -1..1; 0 when it fails.
double draw_jitter();
// Applies a finished cycle's decision at `now` with jitter `r`.
void apply_decision(SyncSchedule& s, const ScheduleDecision& d, Mono now, double r);

// A condition that persists across cycles: three sightings spanning ten
// minutes make it worth a notice.
struct ProblemTracker {
  std::optional<Mono> since;
  std::uint32_t count = 0;
  // true when the cycle should carry the persistent notice.
  bool track(bool present, Mono now);
};

// Names with the time each was first seen; a later sighting keeps the time.
struct FirstSeen {
  std::map<std::string, Mono> times;
  // Keeps exactly `names`: a name seen before keeps its first time, a new one gets `now`.
  void keep(const std::set<std::string>& names, Mono now);
  std::set<std::string> seen_for(Mono now, Mono threshold) const;
};

}  // namespace korvane::sync::engine
