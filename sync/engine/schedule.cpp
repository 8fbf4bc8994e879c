/*
 * Works out when the next sync cycle is due and adjusts that after a cycle ends. Triggers set
 * flags and change times through apply, next_deadline turns them into one time, and apply_decision
 * records the end of a cycle and how long to hold off. The current time comes in from the caller.
 */
#include "sync/engine/schedule.h"

#include <algorithm>
#include <limits>

#include <openssl/rand.h>

namespace korvane::sync::engine {

using namespace std::chrono_literals;

void SyncSchedule::apply(SyncTrigger t, Mono now) {
  switch (t) {
    case SyncTrigger::local_change:
      if (!first_change) first_change = now;
      last_change = now;
      break;
    case SyncTrigger::start:
    case SyncTrigger::start_2:
    case SyncTrigger::start_4:
      requested = true;
      blocked = false;
      break;
    case SyncTrigger::resume:
      enabled = true;
      requested = true;
      blocked = false;
      // Resume drops the pending retry time; the start triggers leave it, so after them the next
      // cycle still waits out the back-off.
      retry_at.reset();
      break;
    case SyncTrigger::nudge: requested = true; break;
    case SyncTrigger::pause: enabled = false; break;
  }
}

// Zero is the start of the clock, so it means due at once. With changes at 1 s and 10 s and
// nothing else set, the result is min(12, 11) = 11 s.
std::optional<Mono> SyncSchedule::next_deadline() const {
  if (!enabled || blocked) return std::nullopt;
  std::optional<Mono> candidate;
  if (requested) candidate = Mono::zero();
  // Two seconds after the user stops changing things, at most ten after the first change.
  if (first_change && last_change && !requested) candidate = std::min(*last_change + 2s, *first_change + 10s);
  if (poll_interval) {
    const Mono poll = last_finished ? *last_finished + *poll_interval : Mono::zero();
    candidate = candidate ? std::min(*candidate, poll) : poll;
  }
  // A retry time can push the deadline back but does not create one.
  if (candidate && retry_at) candidate = std::max(*candidate, *retry_at);
  return candidate;
}

Mono back_off_base(std::uint32_t failed_cycles) {
  const auto doubling = std::min<std::uint32_t>(failed_cycles, 16);
  // Seven failures give 640 s; eight would give 1280 s and are cut to 900. The limit of 16 on the
  // shift keeps it well inside 64 bits.
  const std::uint64_t secs = std::min<std::uint64_t>(5ull << doubling, 900);
  return std::chrono::seconds(secs);
}

Mono back_off_delay(std::uint32_t failed_cycles, double r) {
  const double base = static_cast<double>(back_off_base(failed_cycles).count());
  return Mono(static_cast<std::int64_t>(base * (1.0 + 0.2 * std::clamp(r, -1.0, 1.0))));
}

double draw_jitter() {
  unsigned char b[2];
  if (RAND_bytes(b, 2) != 1) return 0.0;
  const unsigned u = (static_cast<unsigned>(b[0]) << 8) | b[1];
  return 2.0 * u / 65535.0 - 1.0;
}

void apply_decision(SyncSchedule& s, const ScheduleDecision& d, Mono now, double r) {
  s.last_finished = now;
  auto failed = [&s] {
    if (s.failed_cycles < std::numeric_limits<std::uint32_t>::max()) ++s.failed_cycles;
  };
  switch (d.kind) {
    case ScheduleDecision::Kind::success:
      s.failed_cycles = 0;
      s.retry_at.reset();
      break;
    case ScheduleDecision::Kind::blocked: s.blocked = true; break;
    case ScheduleDecision::Kind::keep: break;
    case ScheduleDecision::Kind::retry_after:
      failed();
      s.retry_at = now + d.delay;
      break;
    case ScheduleDecision::Kind::back_off: {
      // The delay is taken before the count goes up, so a first failure waits 5 s, or 4 to 6 s
      // with jitter.
      const auto delay = back_off_delay(s.failed_cycles, r);
      failed();
      s.retry_at = now + delay;
      break;
    }
  }
}

// Sightings at 0, 300 and 600 s return true on the third. One absence clears since, and the next
// sighting restarts the count at 1.
bool ProblemTracker::track(bool present, Mono now) {
  if (!present) {
    since.reset();
    return false;
  }
  if (!since) {
    since = now;
    count = 1;
    return false;
  }
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  if (now < *since) return false;
  return count >= 3 && std::chrono::duration_cast<std::chrono::seconds>(now - *since) >= 600s;
}

void FirstSeen::keep(const std::set<std::string>& names, Mono now) {
  std::erase_if(times, [&](const auto& kv) { return !names.contains(kv.first); });
  for (const auto& name : names) times.try_emplace(name, now);
}

std::set<std::string> FirstSeen::seen_for(Mono now, Mono threshold) const {
  std::set<std::string> out;
  // A time later than now counts as age zero, not as a negative age.
  for (const auto& [name, t] : times)
    if ((now > t ? now - t : Mono::zero()) >= threshold) out.insert(name);
  return out;
}

}  // namespace korvane::sync::engine
