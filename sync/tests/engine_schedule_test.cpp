// When cycles are due: the debounce of local changes, polling, blocking,
// back-off with its jitter, and the trackers the run steps read.
#include <gtest/gtest.h>

#include "sync/engine/schedule.h"

namespace korvane::sync::engine {
namespace {

using namespace std::chrono_literals;
using D = ScheduleDecision::Kind;

// Times are passed in by hand, so no real clock takes part. A deadline of Mono(0s) lies behind the
// present time and so means due at once, while nullopt means nothing is scheduled.
TEST(Schedule, LocalChangesWaitForAPauseButNotForever) {
  SyncSchedule s;
  EXPECT_EQ(s.next_deadline(), std::nullopt);
  s.apply(SyncTrigger::local_change, 100s);
  EXPECT_EQ(s.next_deadline(), Mono(102s));
  // A change every second: due ten seconds after the first.
  for (int t = 101; t <= 115; ++t) s.apply(SyncTrigger::local_change, std::chrono::seconds(t));
  // The pause alone would give 115 + 2 = 117 s; the cap counted from the first change, 100 + 10 =
  // 110 s, comes earlier and wins. Without it a steady writer would put off the cycle for good.
  EXPECT_EQ(s.next_deadline(), Mono(110s));
  s.apply(SyncTrigger::nudge, 116s);
  EXPECT_EQ(s.next_deadline(), Mono(0s));
}

TEST(Schedule, PollingBlockingPausingAndRetries) {
  SyncSchedule s;
  s.poll_interval = 15s;
  EXPECT_EQ(s.next_deadline(), Mono(0s)) << "no cycle finished yet";
  s.last_finished = 40s;
  EXPECT_EQ(s.next_deadline(), Mono(55s));
  s.apply(SyncTrigger::local_change, 41s);
  EXPECT_EQ(s.next_deadline(), Mono(43s));

  // Requested during back-off: not before the retry; Resume clears it.
  s.retry_at = 100s;
  s.apply(SyncTrigger::start, 42s);
  EXPECT_EQ(s.next_deadline(), Mono(100s));
  s.apply(SyncTrigger::resume, 42s);
  EXPECT_EQ(s.next_deadline(), Mono(0s));

  // Blocked: local changes start nothing, Start does; Nudge leaves it blocked.
  apply_decision(s, {D::blocked, {}}, 50s, 0);
  // Start and Resume above asked for a cycle; clearing that by hand leaves only the block to
  // decide the deadline.
  s.requested = false;
  s.apply(SyncTrigger::local_change, 51s);
  s.apply(SyncTrigger::nudge, 51s);
  EXPECT_EQ(s.next_deadline(), std::nullopt);
  for (auto t : {SyncTrigger::start, SyncTrigger::start_2, SyncTrigger::start_4}) {
    auto c = s;
    c.apply(t, 52s);
    EXPECT_EQ(c.next_deadline(), Mono(0s));
  }
  s.apply(SyncTrigger::pause, 53s);
  s.apply(SyncTrigger::start, 53s);
  EXPECT_EQ(s.next_deadline(), std::nullopt) << "paused";
  s.apply(SyncTrigger::resume, 54s);
  EXPECT_EQ(s.next_deadline(), Mono(0s));
}

TEST(Schedule, BackOffDoublesFromFiveSecondsToFifteenMinutes) {
  SyncSchedule s;
  // 5 s doubles per earlier failure: the eighth wait is 5 * 128 = 640 s, and the ninth would be
  // 1280 s but stops at 900 s. A jitter of 0 keeps the values exact.
  const int want[] = {5, 10, 20, 40, 80, 160, 320, 640, 900, 900, 900};
  for (int w : want) {
    apply_decision(s, {D::back_off, {}}, 1000s, 0.0);
    EXPECT_EQ(*s.retry_at - 1000s, std::chrono::seconds(w));
  }
  EXPECT_EQ(s.failed_cycles, 11u);
  EXPECT_EQ(back_off_base(0xffffffffu), Mono(900s));
  // The jitter spreads by a fifth either way.
  EXPECT_EQ(back_off_delay(0, 1.0), Mono(6s));
  EXPECT_EQ(back_off_delay(0, -1.0), Mono(4s));
  for (int i = 0; i < 50; ++i) {
    const double r = draw_jitter();
    EXPECT_GE(r, -1.0);
    EXPECT_LE(r, 1.0);
  }
  // A server's own delay counts a failure; the next back-off uses the raised count.
  SyncSchedule t;
  apply_decision(t, {D::retry_after, 30s}, 10s, 0);
  EXPECT_EQ(t.retry_at, Mono(40s));
  EXPECT_EQ(t.failed_cycles, 1u);
  apply_decision(t, {D::back_off, {}}, 50s, 0);
  EXPECT_EQ(t.retry_at, Mono(60s));
  apply_decision(t, {D::keep, {}}, 70s, 0);
  EXPECT_EQ(t.retry_at, Mono(60s));
  EXPECT_EQ(t.last_finished, Mono(70s));
  apply_decision(t, {D::success, {}}, 80s, 0);
  EXPECT_EQ(t.failed_cycles, 0u);
  EXPECT_EQ(t.retry_at, std::nullopt);
  // Wrapping round to 0 would drop the wait from fifteen minutes back to five seconds.
  t.failed_cycles = 0xffffffffu;
  apply_decision(t, {D::back_off, {}}, 90s, 0);
  EXPECT_EQ(t.failed_cycles, 0xffffffffu) << "saturates";
}

TEST(Schedule, APersistentProblemNeedsThreeSightingsOverTenMinutes) {
  // Both conditions must hold: at 540 s the count is met but the age is not, at 600 s both are.
  // The check without the problem at 800 s starts the tracker over, so 2000 s is a first sighting
  // again.
  ProblemTracker p;
  EXPECT_FALSE(p.track(true, 0s));
  EXPECT_FALSE(p.track(true, 240s));
  EXPECT_FALSE(p.track(true, 540s)) << "three sightings over nine minutes";
  EXPECT_TRUE(p.track(true, 600s));
  EXPECT_TRUE(p.track(true, 700s)) << "and again while it lasts";
  EXPECT_FALSE(p.track(false, 800s));
  EXPECT_FALSE(p.track(true, 2000s));
  EXPECT_EQ(p.count, 1u);

  FirstSeen f;
  f.keep({"a", "gone"}, 10s);
  f.keep({"a", "b"}, 40s);
  f.keep({"a", "b"}, 50s);
  f.keep({"a", "b", "c"}, 90s);
  // The arguments are the present time and the least age. At 60 s, b, first seen at 40 s, is
  // exactly 20 s old and qualifies; had the sighting at 50 s replaced the first, it would be 10 s
  // old and miss.
  EXPECT_EQ(f.seen_for(60s, 20s), (std::set<std::string>{"a", "b"})) << "a later sighting keeps the first time";
  EXPECT_EQ(f.seen_for(60s, 0s), (std::set<std::string>{"a", "b", "c"})) << "a time ahead of now counts as age 0";
  f.keep({"c", "gone"}, 100s);
  EXPECT_EQ(f.seen_for(200s, 0s), (std::set<std::string>{"c", "gone"})) << "what no longer waits is forgotten";
  // The name gone was dropped at 40 s and came back at 100 s, so its age is 100 s; counted from 10
  // s it would be 190 s and pass.
  EXPECT_EQ(f.seen_for(200s, 150s), std::set<std::string>{}) << "a name back after a gap starts afresh";
}

}  // namespace
}  // namespace korvane::sync::engine
