// The reconnect policy as a table: (events at times) -> (state, attempt or reason, deadline).
#include "core/session/reconnect_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using E = ReconnectEvent;
using S = ReconnectState;
using T = EventType;

// One event fed to the policy. The jitter is a percentage of the base delay: 20 turns 1 s into
// 1200 ms, and -20 turns 15 s into 12 s.
struct Step {
  E event;
  std::int64_t at_ms;
  int jitter = 0;
};

// A policy's settings and events, then what is expected after the last step; the states in between
// go unchecked. Deadlines are points on the same clock as at_ms, not lengths of waiting.
struct Row {
  const char* name;
  bool auto_reconnect;
  std::uint8_t wait_mode;
  std::vector<Step> steps;
  S state;
  std::uint32_t attempt;       // checked unless Failed
  FailReason reason;           // checked when Failed
  std::uint8_t kind;           // checked when reason is failure_kind
  std::int64_t deadline_ms;    // -1: none
  std::optional<E> before_connect = {};  // the network report the session start feeds
};

Instant ms(std::int64_t v) { return std::chrono::milliseconds(v); }

// A policy as the session start leaves it: Connected at time 0.
ReconnectPolicy started(bool auto_reconnect, std::uint8_t mode, const std::optional<E>& report = {}) {
  ReconnectPolicy p(ms(0), auto_reconnect, mode);
  // The report goes in before Connected, so its epoch is already known when the steps begin: after
  // a report with epoch 5, epochs 4 and 5 change nothing and 6 starts a probe. Without it, the
  // first report in the steps counts as fresh and probes.
  if (report) p.handle(*report, ms(0), 0, 0);
  p.handle(E::of(T::Connected), ms(0), 0, 0);
  return p;
}

const E kLost = E::of(T::ConnectionLost);
const E kTimer = E::of(T::Timer);
// In Attempting, with window time left, kind 11 leads to a backoff or, offline, to a network wait;
// 13 waits for the user if suspended and fails otherwise; 14 ends as cancelled; 15 changes
// nothing; 0, 3, 5, 9 and 12 fail with their own number kept.
E fail(std::uint8_t k) { return E::failed(k); }

// The recovery window is 900 s from the loss: lost at 1000 gives deadline 901000. Delays run from
// the failure: after failures at 0, 1000, 3000, 7000 and 15000 the fifth wait is 15 s less 20
// percent, so it ends at 27000. A wait is cut at the window's end: a failure at 899000 would wait
// 2 s but stops at 900000. Time in a network wait does not count: online at 5000000 still gives
// the full 900 s, 5900000. A probe keeps the nearer deadline: a route change at 0 sets 1000, and
// the report at 500 does not move it to 3500.
const std::vector<Row> kTable = {
    {"start is connected", true, 0, {}, S::Connected, 0, FailReason::none, 0, -1},
    {"lost starts attempt 1 with the window", true, 0, {{kLost, 1000}}, S::Attempting, 1, {}, 0, 901000},
    {"lost without auto gives reason connect", false, 0, {{kLost, 1000}}, S::Failed, 0, FailReason::connect_failed, 0, -1},
    {"transient failure backs off 1 s", true, 0, {{kLost, 0}, {fail(11), 0}}, S::Backoff, 2, {}, 0, 1000},
    {"jitter +20 on attempt 1", true, 0, {{kLost, 0}, {fail(11), 0, 20}}, S::Backoff, 2, {}, 0, 1200},
    {"jitter clamps to -20", true, 0, {{kLost, 0}, {fail(11), 0, -90}}, S::Backoff, 2, {}, 0, 800},
    {"attempt 2 waits 2 s", true, 0, {{kLost, 0}, {fail(11), 0}, {kTimer, 1000}, {fail(11), 1000}},
     S::Backoff, 3, {}, 0, 3000},
    {"attempt 5 with -20 waits 12 s", true, 0,
     {{kLost, 0}, {fail(11), 0}, {kTimer, 1000}, {fail(11), 1000}, {kTimer, 3000}, {fail(11), 3000},
      {kTimer, 7000}, {fail(11), 7000}, {kTimer, 15000}, {fail(11), 15000, -20}},
     S::Backoff, 6, {}, 0, 27000},
    {"timer before deadline is ignored", true, 0, {{kLost, 0}, {fail(11), 0}, {kTimer, 999}}, S::Backoff, 2, {}, 0, 1000},
    {"timer at deadline starts the attempt", true, 0, {{kLost, 0}, {fail(11), 0}, {kTimer, 1000}},
     S::Attempting, 2, {}, 0, 900000},
    {"backoff cut at the window end", true, 0,
     {{kLost, 0}, {fail(11), 0}, {kTimer, 1000}, {fail(11), 899000}}, S::Backoff, 3, {}, 0, 900000},
    {"window used up gives reason window", true, 0,
     {{kLost, 0}, {fail(11), 0}, {kTimer, 1000}, {fail(11), 900000}}, S::Failed, 0, FailReason::window_used, 0, -1},
    {"attempt deadline at window end fails", true, 0, {{kLost, 0}, {kTimer, 900000}}, S::Failed, 0,
     FailReason::window_used, 0, -1},
    {"offline failure waits for network", true, 0,
     {{E::network(false, 1), 0}, {kLost, 0}}, S::NetworkWait, 0, {}, 0, -1},
    {"transient while attempting offline waits", true, 0,
     {{kLost, 0}, {E::network(false, 1), 0}, {fail(11), 10}}, S::NetworkWait, 1, {}, 0, -1},
    {"network wait does not use the window", true, 0,
     {{kLost, 0}, {E::network(false, 1), 0}, {fail(11), 0}, {E::network(true, 2), 5000000}},
     S::Attempting, 1, {}, 0, 5900000},
    {"limited network wait when suspended", true, 4,
     {{E::suspend(kSuspended), 0}, {E::network(false, 1), 0}, {kLost, 0}}, S::NetworkWait, 0, {}, 0, 1800000},
    {"network wait times out", true, 4,
     {{E::suspend(kSuspended), 0}, {E::network(false, 1), 0}, {kLost, 0}, {kTimer, 1800000}}, S::Failed, 0,
     FailReason::network_timed_out, 0, -1},
    {"unlimited network wait without suspension", true, 4,
     {{E::network(false, 1), 0}, {kLost, 0}}, S::NetworkWait, 0, {}, 0, -1},
    {"online in backoff starts attempt 1", true, 0,
     {{E::network(true, 1), 0}, {kLost, 0}, {fail(11), 0}, {kTimer, 1000}, {fail(11), 1000},
      {E::network(true, 2), 1500}}, S::Attempting, 1, {}, 0, 900000},
    {"offline in backoff waits for network", true, 0,
     {{kLost, 0}, {fail(11), 0}, {E::network(false, 3), 500}}, S::NetworkWait, 2, {}, 0, -1},
    {"older epoch ignored", true, 0, {{E::network(true, 4), 10}}, S::Connected, 0, {}, 0, -1, E::network(true, 5)},
    {"same epoch does not probe", true, 0, {{E::network(true, 5), 10}}, S::Connected, 0, {}, 0, -1,
     E::network(true, 5)},
    {"fresh epoch probes in 3 s", true, 0, {{E::network(true, 6), 10}}, S::Probing, 0, {}, 0, 3010,
     E::network(true, 5)},
    {"first report after start is fresh", true, 0, {{E::network(true, 5), 10}}, S::Probing, 0, {}, 0, 3010},
    {"route change probes in 1 s", true, 0,
     {{E::route_report(true, 1, 5), 0}, {E::route_report(true, 2, 6), 10}}, S::Probing, 0, {}, 0, 1010},
    {"back online probes in 1 s", true, 0, {{E::network(false, 1), 0}, {E::network(true, 2), 10}},
     S::Probing, 0, {}, 0, 1010},
    {"offline while connected probes in 3 s", true, 0, {{E::network(false, 1), 10}}, S::Probing, 0, {}, 0, 3010},
    {"probing keeps the earlier deadline", true, 0,
     {{E::route_report(true, 1, 1), 0}, {E::route_report(true, 2, 2), 0}, {E::route_report(true, 2, 3), 500}},
     S::Probing, 0, {}, 0, 1000},
    {"probe start gives 3 s", true, 0, {{E::of(T::ProbeStart), 100}}, S::Probing, 0, {}, 0, 3100},
    {"probe ok reconnects", true, 0, {{E::of(T::ProbeStart), 0}, {E::of(T::ProbeOk), 10}}, S::Connected, 0, {}, 0, -1},
    {"probe failed recovers", true, 0, {{E::of(T::ProbeStart), 0}, {E::of(T::ProbeFailed), 10}},
     S::Attempting, 1, {}, 0, 900010},
    {"probe failed without auto idles", false, 0, {{E::of(T::ProbeStart), 0}, {E::of(T::ProbeFailed), 10}},
     S::Idle, 0, {}, 0, -1},
    {"probe deadline acts as failure", true, 0, {{E::of(T::ProbeStart), 0}, {kTimer, 3000}}, S::Attempting, 1, {}, 0,
     903000},
    {"idle lost without auto fails", false, 0,
     {{E::of(T::ProbeStart), 0}, {E::of(T::ProbeFailed), 0}, {kLost, 10}}, S::Failed, 0, FailReason::connect_failed, 0,
     -1},
    {"failure kind 5 kept apart", true, 0, {{kLost, 0}, {fail(5), 0}}, S::Failed, 0, FailReason::failure_kind, 5, -1},
    {"failure kind 0 is not reason connect", true, 0, {{kLost, 0}, {fail(0), 0}}, S::Failed, 0,
     FailReason::failure_kind, 0, -1},
    {"failure kind 9 is not reason cancelled", true, 0, {{kLost, 0}, {fail(9), 0}}, S::Failed, 0,
     FailReason::failure_kind, 9, -1},
    {"failure kind 12", true, 0, {{kLost, 0}, {fail(12), 0}}, S::Failed, 0, FailReason::failure_kind, 12, -1},
    {"needs user while suspended waits", true, 0, {{E::suspend(kSuspended), 0}, {kLost, 0}, {fail(13), 0}},
     S::UserWait, 1, {}, 0, -1},
    {"needs user without suspension fails", true, 0, {{kLost, 0}, {fail(13), 0}}, S::Failed, 0,
     FailReason::user_wait_refused, 0, -1},
    {"cancelled kind 14", true, 0, {{kLost, 0}, {fail(14), 0}}, S::Failed, 0, FailReason::cancelled, 0, -1},
    {"cancelled in user wait", true, 0, {{E::suspend(kSuspended), 0}, {kLost, 0}, {fail(13), 0}, {fail(14), 0}},
     S::Failed, 0, FailReason::cancelled, 0, -1},
    {"kind 15 ignored", true, 0, {{kLost, 0}, {fail(15), 0}}, S::Attempting, 1, {}, 0, 900000},
    {"connecting transient fails connect", true, 0, {{kLost, 0}, {fail(5), 0}, {E::of(T::RetryNow), 10}, {fail(11), 20}},
     S::Failed, 0, FailReason::connect_failed, 0, -1},
    {"retry after failed connects with window", true, 0, {{kLost, 0}, {fail(5), 0}, {E::of(T::RetryNow), 10}},
     S::Connecting, 1, FailReason::none, 0, 900010},
    {"connecting deadline gives window", true, 0,
     {{kLost, 0}, {fail(5), 0}, {E::of(T::RetryNow), 10}, {kTimer, 900010}}, S::Failed, 0, FailReason::window_used, 0, -1},
    {"retry now in backoff", true, 0, {{kLost, 0}, {fail(11), 0}, {E::of(T::RetryNow), 100}}, S::Attempting, 1, {}, 0,
     900000},
    {"suspend held", true, 0, {{E::suspend(kSuspendedHeld), 0}}, S::Held, 0, {}, 0, -1},
    {"held lost keeps held", true, 0, {{E::suspend(kSuspendedHeld2), 0}, {kLost, 0}}, S::Held, 0, {}, 0, -1},
    {"held lost without auto fails", false, 0, {{E::suspend(kSuspendedHeld), 0}, {kLost, 0}}, S::Failed, 0,
     FailReason::connect_failed, 0, -1},
    {"held resume probes fast", true, 0, {{E::suspend(kSuspendedHeld), 0}, {E::suspend(kResumed), 1000}}, S::Probing, 0,
     {}, 0, 2000},
    {"held resume after loss attempts", true, 0,
     {{E::suspend(kSuspendedHeld), 0}, {kLost, 0}, {E::suspend(kResumed), 1000}}, S::Attempting, 1, {}, 0, 901000},
    {"resume after 4 s stays connected", true, 0, {{E::suspend(kSuspended), 0}, {E::suspend(kResumed), 4999}},
     S::Connected, 0, {}, 0, -1},
    {"resume after 5 s probes 1 s", true, 0, {{E::suspend(kSuspended), 0}, {E::suspend(kResumed), 5000}},
     S::Probing, 0, {}, 0, 6000},
    {"resume in backoff attempts", true, 0,
     {{kLost, 0}, {fail(11), 0}, {E::suspend(kResumed), 300}}, S::Attempting, 1, {}, 0, 900000},
    {"suspend stop", true, 0, {{E::suspend(kSuspendStop), 0}}, S::Stopped, 0, {}, 0, -1},
    {"stop then retry is ignored", true, 0, {{E::of(T::Stop), 0}, {E::of(T::RetryNow), 5}}, S::Stopped, 0, {}, 0, -1},
    {"failed keeps through suspend held", true, 0, {{kLost, 0}, {fail(3), 0}, {E::suspend(kSuspendedHeld), 0}},
     S::Failed, 0, FailReason::failure_kind, 3, -1},
};

TEST(ReconnectPolicy, Table) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    ReconnectPolicy p = started(row.auto_reconnect, row.wait_mode, row.before_connect);
    // The third argument is wall time, the base of next_attempt_at_ms. Here it runs 1,000,000 ms
    // ahead of the policy's clock, so a deadline built on it by mistake would miss the expected
    // value.
    for (const Step& s : row.steps) p.handle(s.event, ms(s.at_ms), 1'000'000 + s.at_ms, s.jitter);
    EXPECT_EQ(p.state(), row.state);
    if (row.state == S::Failed) {
      EXPECT_EQ(p.reason(), row.reason);
      // Reason and kind are compared apart, so kind 0 cannot pass for connect_failed, nor kind 9
      // for cancelled.
      if (row.reason == FailReason::failure_kind) {
        EXPECT_EQ(p.failure_kind(), row.kind);
      }
    } else {
      EXPECT_EQ(p.attempt(), row.attempt);
    }
    // A negative value demands that no deadline is set, as in Connected, Failed or an unlimited
    // network wait.
    if (row.deadline_ms < 0)
      EXPECT_FALSE(p.deadline().has_value());
    else {
      // ASSERT, since the next line dereferences the optional; it leaves the whole test, so later
      // rows do not run.
      ASSERT_TRUE(p.deadline().has_value());
      EXPECT_EQ(*p.deadline(), ms(row.deadline_ms));
    }
  }
}

// Delays in seconds double from 1 to 8, then go to 15 and stay at 30 from attempt 6 on. Attempt 0
// also gives 30, and the largest 32-bit number must neither wrap nor run past a shift or a table
// index.
TEST(ReconnectPolicy, BaseDelays) {
  const std::vector<std::pair<std::uint32_t, std::int64_t>> cases = {
      {0, 30}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 15}, {6, 30}, {100, 30}, {4294967295u, 30}};
  for (auto [n, s] : cases) EXPECT_EQ(ReconnectPolicy::base_delay(n).count(), s) << n;
}

TEST(ReconnectPolicy, NextAttemptTimeForDisplay) {
  ReconnectPolicy p = started(true, 0);
  p.handle(kLost, ms(0), 0, 0);
  // Wall time 5000 plus 1 s with 20 percent added gives 6200. On the policy's clock the same wait
  // ends at 10 + 1200 = 1210.
  p.handle(fail(11), ms(10), 5000, 20);
  EXPECT_EQ(p.next_attempt_at_ms(), 6200);
  // The timer must not come before 1210: an earlier one is ignored, and the policy would still be
  // in Backoff when the next failure arrives.
  p.handle(kTimer, ms(1210), 0, 0);
  // The second attempt's 2 s no longer fit below INT64_MAX, so the display time must saturate; a
  // wrapped sum would be negative.
  p.handle(fail(11), ms(1210), INT64_MAX - 10, 0);
  EXPECT_EQ(p.next_attempt_at_ms(), INT64_MAX);
}

// Random event sequences: Stopped absorbs everything; a deadline is never before the event's time.
TEST(ReconnectPolicy, PropertiesOverRandomSequences) {
  std::mt19937 rng(20261231);
  for (int run = 0; run < 2000; ++run) {
    ReconnectPolicy p(ms(0), rng() % 4 != 0, std::uint8_t(rng() % 5));
    std::int64_t t = 0;
    bool stopped = false;
    for (int i = 0; i < 60; ++i) {
      // Time never runs backwards and moves by less than 400 s a step, so the 60 events of a run
      // can pass the 900 s window several times.
      t += std::int64_t(rng() % 400000);
      E e = E::of(EventType(rng() % 12), std::uint8_t(rng() % 16));
      e.route = std::uint8_t(rng() % 4 == 0 ? 255 : rng() % 3);
      e.epoch = rng() % 20;
      // A timer before its deadline is ignored, so about half of those with a deadline pending are
      // moved up to it. The count is in nanoseconds, hence the division, and max keeps time from
      // going back when the deadline has already passed.
      if (e.type == T::Timer && p.deadline() && rng() % 2) t = std::max(t, p.deadline()->count() / 1000000);
      const auto before_state = p.state();
      const auto before_deadline = p.deadline();
      p.handle(e, ms(t), t, int(rng() % 41) - 20);
      // The flag still describes the state after the previous event, so a policy that was Stopped
      // must come through this one with state and deadline unchanged.
      if (stopped) {
        ASSERT_EQ(p.state(), S::Stopped);
        ASSERT_EQ(p.deadline(), before_deadline);
        ASSERT_EQ(before_state, S::Stopped);
      }
      stopped = p.state() == S::Stopped;
      // Only a deadline that this event changed is compared with the time; one left alone may
      // already lie in the past, since the timer that would act on it comes at random.
      if (p.deadline() && p.deadline() != before_deadline) {
        ASSERT_GE(*p.deadline(), ms(t)) << run << ":" << i;
      }
      ASSERT_NE(std::uint32_t(p.state()), 7u);
      // The policy was created at 0, so its elapsed time cannot exceed t; counting a stretch twice
      // could break this.
      ASSERT_LE(p.elapsed(), std::chrono::nanoseconds(ms(t)));
    }
  }
}

}  // namespace
}  // namespace korvane::core::session
