/*
 * Decides when a session connects again, probes a doubtful connection, waits or gives up. Events
 * enter through handle(), which first charges the time since the last event to the recovery window
 * and then lets the current state decide what the event means. The helpers set state and deadline
 * together, and the caller must send a Timer event once that deadline has passed. The window
 * counts only time spent in Attempting and Backoff, and a new attempt number does not refill it.
 */
#include "core/session/reconnect_policy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/clock.h"

namespace korvane::core::session {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// An instant past the representable range is a program error, never a wrap.
Instant add(Instant t, nanoseconds d) {
  std::int64_t r;
  if (__builtin_add_overflow(t.count(), d.count(), &r)) {
    std::fputs("overflow when adding duration to instant\n", stderr);
    std::abort();
  }
  return Instant(r);
}

bool is_any(ReconnectState s, std::initializer_list<ReconnectState> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

// Starts in Connecting with no deadline, so the first connect is not timed here; one begun by
// RetryNow from Failed is.
ReconnectPolicy::ReconnectPolicy(Instant now, bool auto_reconnect, std::uint8_t net_wait_mode)
    : last_event_(now), auto_reconnect_(auto_reconnect), net_wait_mode_(net_wait_mode) {}

std::chrono::seconds ReconnectPolicy::base_delay(std::uint32_t attempt) {
  static constexpr int kBase[] = {1, 2, 4, 8, 15};
  if (attempt >= 1 && attempt <= 5) return seconds(kBase[attempt - 1]);
  return seconds(30);
}

nanoseconds ReconnectPolicy::window_left() const {
  return std::max(nanoseconds(0), nanoseconds(kRecoveryWindow) - elapsed_);
}

void ReconnectPolicy::start_attempt(std::uint32_t n, Instant now) {
  was_connected_ = false;
  state_ = ReconnectState::Attempting;
  attempt_ = n;
  reason_ = FailReason::none;
  // An attempt may use what is left of the window, not a fresh one: with 600 s used, 300 s remain.
  deadline_ = add(now, window_left());
}

void ReconnectPolicy::wait_for_network(Instant now) {
  state_ = ReconnectState::NetworkWait;
  // The wait is bounded only in the limited mode and while suspended; otherwise it takes another
  // event to end it, not time.
  if (net_wait_mode_ == kNetWaitLimited && suspended_since_)
    deadline_ = add(now, kNetworkWaitLimit);
  else
    deadline_.reset();
}

void ReconnectPolicy::begin_recovery(Instant now) {
  was_connected_ = false;
  if (!auto_reconnect_)
    fail(FailReason::connect_failed, now);
  else if (net_online_ != 0)
    start_attempt(1, now);
  else
    wait_for_network(now);
}

void ReconnectPolicy::schedule_backoff(Instant now, std::int64_t wall_ms, int jitter) {
  const std::uint32_t n = attempt_;
  const std::int64_t base = base_delay(n).count();
  const std::int64_t j = std::clamp(jitter, -20, 20);
  // Percent times seconds, so 10 * g is milliseconds: attempt 3 has base 4, and jitter -20 gives g
  // = 80 * 4 = 320, a delay of 3200 ms.
  const std::int64_t g = (100 + j) * base;
  const auto delay = std::chrono::milliseconds(10 * g);
  state_ = ReconnectState::Backoff;
  attempt_ = n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
  next_attempt_at_ms_ = clock::saturating_add(wall_ms, 10 * g);
  // Capped so the window ends on time: with 880 s used, a 30 s backoff wakes after 20 s, and
  // on_timer then fails with window_used.
  deadline_ = add(now, std::min<nanoseconds>(delay, window_left()));
}

void ReconnectPolicy::probe_fast(Instant now) {
  state_ = ReconnectState::Probing;
  deadline_ = add(now, seconds(1));
  probe_pending_ = false;
}

void ReconnectPolicy::fail(FailReason r, Instant, std::uint8_t kind) {
  state_ = ReconnectState::Failed;
  reason_ = r;
  failure_kind_ = r == FailReason::failure_kind ? kind : 0;
  was_connected_ = false;
  deadline_.reset();
}

void ReconnectPolicy::on_failed(std::uint8_t kind, Instant now, std::int64_t wall_ms, int jitter) {
  using S = ReconnectState;
  if (kind == kKindTransient) {
    if (state_ == S::Attempting) {
      // Offline is checked first: a failure without a network waits for it even when the window is
      // used up, and that wait costs no window time.
      if (net_online_ == 0)
        wait_for_network(now);
      else if (elapsed_ >= kRecoveryWindow)
        fail(FailReason::window_used, now);
      else
        schedule_backoff(now, wall_ms, jitter);
    } else if (state_ == S::Connecting) {
      fail(FailReason::connect_failed, now);
    }
  } else if (is_final_kind(kind)) {
    if (is_any(state_, {S::Connecting, S::Attempting})) fail(FailReason::failure_kind, now, kind);
  } else if (kind == kKindNeedsUser) {
    // Waiting for the user is possible only for an attempt that fails while suspended; otherwise
    // the same failure ends the recovery.
    if (state_ == S::Attempting && suspended_since_) {
      state_ = S::UserWait;
      deadline_.reset();
    } else if (is_any(state_, {S::Connecting, S::Attempting})) {
      fail(FailReason::user_wait_refused, now);
    }
  } else if (kind == kKindCancelled) {
    if (is_any(state_, {S::Connecting, S::Attempting, S::UserWait})) fail(FailReason::cancelled, now);
  }
}

void ReconnectPolicy::on_timer(Instant now) {
  using S = ReconnectState;
  // An early timer does nothing, so a wake-up meant for a replaced deadline cannot cut the new
  // wait short.
  if (!deadline_ || now < *deadline_) return;
  switch (state_) {
    case S::NetworkWait: fail(FailReason::network_timed_out, now); break;
    case S::Backoff:
      if (elapsed_ >= kRecoveryWindow)
        fail(FailReason::window_used, now);
      else
        start_attempt(attempt_, now);
      break;
    case S::Attempting:
      if (elapsed_ >= kRecoveryWindow) fail(FailReason::window_used, now);
      break;
    case S::Probing:
      if (auto_reconnect_) {
        begin_recovery(now);
      } else {
        state_ = S::Idle;
        deadline_.reset();
      }
      break;
    case S::Connecting: fail(FailReason::window_used, now); break;
    default: break;
  }
}

void ReconnectPolicy::on_suspend(std::uint8_t kind, Instant now) {
  using S = ReconnectState;
  if (kind == kSuspended || kind == kSuspendedHeld || kind == kSuspendedHeld2) {
    const bool was_none = !suspended_since_;
    // Repeated suspends keep the first instant, so the length measured on resume covers the whole
    // suspension.
    if (was_none) suspended_since_ = now;
    if (kind != kSuspended && state_ != S::Failed) {
      state_ = S::Held;
      deadline_.reset();
    } else if (was_none && state_ == S::NetworkWait) {
      // Entered again so that the first suspend can put the limit on a wait that began without
      // one.
      wait_for_network(now);
    }
    return;
  }
  if (kind == kSuspendStop) {
    state_ = S::Stopped;
    deadline_.reset();
    was_connected_ = false;
    return;
  }
  if (kind != kResumed) return;
  const auto resume_held = [&] {
    // was_connected_ survives being held, so a connection that was up is probed for 1 s before it
    // is rebuilt; a loss reported while held clears the flag and leads to attempt 1.
    if (was_connected_)
      probe_fast(now);
    else
      start_attempt(1, now);
  };
  if (!suspended_since_) {
    if (state_ == S::Held)
      resume_held();
    else if (is_any(state_, {S::UserWait, S::Backoff, S::NetworkWait}))
      start_attempt(1, now);
    return;
  }
  const auto since = now - *suspended_since_;
  suspended_since_.reset();
  // A resume timed before its suspend counts as 0. The cast drops fractions, so 4.9 s gives 4 and
  // no probe.
  const auto p = since.count() < 0 ? 0 : std::chrono::duration_cast<seconds>(since).count();
  if (is_any(state_, {S::Connected, S::Idle})) {
    if (p >= 5) probe_fast(now);
  } else if (is_any(state_, {S::Backoff, S::NetworkWait, S::UserWait})) {
    start_attempt(1, now);
  } else if (state_ == S::Held) {
    resume_held();
  }
}

void ReconnectPolicy::on_network(const ReconnectEvent& e, Instant now) {
  using S = ReconnectState;
  // A report with an older epoch is dropped before it touches any network state; an equal epoch
  // passes.
  if (net_seen_ && e.epoch < net_epoch_) return;
  const std::uint8_t route = e.type == EventType::NetworkRoute ? e.route : 255;
  const bool online = e.detail != 0;
  const bool was_online = net_online_ != 0;  // 2, not yet known, counts as online
  // A change is a return from offline or a switch between two known routes, 255 being no route. A
  // first online report is therefore not one and gets the 3 s probe.
  const bool changed = !was_online || (route != 255 && net_kind_ != 255 && route != net_kind_);
  const bool seen_before = net_seen_;
  const std::uint64_t previous_epoch = net_epoch_;
  net_seen_ = true;
  net_epoch_ = e.epoch;
  net_online_ = online ? 1 : 0;
  if (route != 255) net_kind_ = route;
  // An online report that repeats the last epoch is not fresh, so it neither restarts an attempt
  // nor shifts a probe.
  const bool fresh = online && (!seen_before || e.epoch != previous_epoch);
  const bool lost = !online && was_online;

  const auto probe_on_change = [&] {
    const Instant at = add(now, changed ? seconds(1) : seconds(3));
    // A running probe's deadline can only move closer, so a stream of reports cannot postpone the
    // verdict.
    if (state_ == S::Probing && deadline_)
      deadline_ = std::min(*deadline_, at);
    else {
      state_ = S::Probing;
      deadline_ = at;
    }
    probe_pending_ = false;
    if (auto_reconnect_) {
      probe_pending_ = true;
      probe_epoch_ = e.epoch;
    }
  };
  switch (state_) {
    case S::Connected:
    case S::Idle:
      if (fresh) {
        probe_on_change();
      } else if (lost) {
        state_ = S::Probing;
        deadline_ = add(now, seconds(3));
        probe_pending_ = false;
      }
      break;
    case S::Probing:
      if (fresh) probe_on_change();
      break;
    case S::Backoff:
      if (fresh)
        start_attempt(1, now);
      else if (lost)
        wait_for_network(now);
      break;
    case S::NetworkWait:
      if (fresh) start_attempt(1, now);
      break;
    default: break;
  }
}

void ReconnectPolicy::handle(const ReconnectEvent& e, Instant now, std::int64_t wall_ms, int jitter) {
  using S = ReconnectState;
  // Stopped is terminal: no event leaves it, RetryNow included.
  if (state_ == S::Stopped) return;
  // Charged by the state held before this event, so the handlers below compare an up-to-date total
  // with the window. A time that runs backwards adds nothing.
  if (is_any(state_, {S::Attempting, S::Backoff}) && now > last_event_) elapsed_ += now - last_event_;
  last_event_ = now;

  switch (e.type) {
    case EventType::Connected:
      if (is_any(state_, {S::Connecting, S::Attempting})) {
        state_ = S::Connected;
        was_connected_ = true;
        elapsed_ = nanoseconds(0);
        deadline_.reset();
      }
      break;
    case EventType::Failed: on_failed(e.detail, now, wall_ms, jitter); break;
    case EventType::ConnectionLost:
      if (is_any(state_, {S::Connected, S::Probing, S::Idle}))
        begin_recovery(now);
      else if (state_ == S::Held) {
        if (!auto_reconnect_)
          fail(FailReason::connect_failed, now);
        else
          was_connected_ = false;
      }
      break;
    case EventType::Network:
    case EventType::NetworkRoute: on_network(e, now); break;
    case EventType::ProbeStart:
      if (state_ == S::Connected) {
        state_ = S::Probing;
        deadline_ = add(now, seconds(3));
        probe_pending_ = false;
      }
      break;
    case EventType::ProbeOk:
      if (is_any(state_, {S::Probing, S::Idle})) {
        state_ = S::Connected;
        deadline_.reset();
      }
      break;
    case EventType::ProbeFailed:
      if (state_ == S::Probing) {
        if (auto_reconnect_)
          begin_recovery(now);
        else {
          state_ = S::Idle;
          deadline_.reset();
        }
      }
      break;
    case EventType::Timer: on_timer(now); break;
    case EventType::Suspend: on_suspend(e.detail, now); break;
    case EventType::RetryNow:
      if (is_any(state_, {S::Backoff, S::NetworkWait, S::UserWait}))
        start_attempt(1, now);
      else if (state_ == S::Failed) {
        // A retry from Failed refills the window and connects as if new, whereas one from the
        // waits above starts attempt 1 with the used time kept.
        state_ = S::Connecting;
        reason_ = FailReason::none;
        failure_kind_ = 0;
        elapsed_ = nanoseconds(0);
        deadline_ = add(now, kRecoveryWindow);
      }
      break;
    case EventType::Stop:
      state_ = S::Stopped;
      deadline_.reset();
      was_connected_ = false;
      break;
  }
}

}  // namespace korvane::core::session
