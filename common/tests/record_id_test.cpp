#include "common/record_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace korvane {
namespace {

TEST(RecordId, ParseAcceptsOnlyCanonicalVersion7) {
  const std::string ok = "01890a5d-ac96-774b-bcce-b302099a8057";
  auto id = RecordId::parse(ok);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), ok);
  for (const char* bad : {
           "",
           "01890a5d-ac96-474b-bcce-b302099a8057",      // version 4
           "01890A5D-AC96-774B-BCCE-B302099A8057",      // upper case
           "01890a5d-ac96-774B-bcce-b302099a8057",      // one upper-case digit
           "01890a5dac96774bbcceb302099a8057",          // no hyphens
           "{01890a5d-ac96-774b-bcce-b302099a8057}",    // braces
           "urn:uuid:01890a5d-ac96-774b-bcce-b302099a8057",
           "01890a5d-ac96-774b-ccce-b302099a8057",      // variant c
           "01890a5d-ac96-774b-7cce-b302099a8057",      // variant 7
           "01890a5d-ac96-774b-bcce-b302099a805",       // short
           "01890a5d-ac96-774b-bcce-b302099a80570",     // long
           "01890a5d+ac96-774b-bcce-b302099a8057",      // wrong separator
           "01890a5d-ac9-6774b-bcce-b302099a8057",      // hyphen moved
           "01890a5g-ac96-774b-bcce-b302099a8057",      // not hex
       }) {
    EXPECT_FALSE(RecordId::parse(bad)) << bad;
  }
  auto r = RecordId::parse_or_invalid("nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "core.invalid_input");
  EXPECT_TRUE(r.error().details.empty());
}

TEST(RecordId, NewIdsAreVersion7AndIncrease) {
  auto a = RecordId::make();
  auto b = RecordId::make();
  EXPECT_LT(a, b);
  auto text = b.to_string();
  EXPECT_EQ(text[14], '7');
  EXPECT_EQ(RecordId::parse(text), b);
  const auto ms = clock::now_unix_ms();
  std::uint64_t ts = 0;
  for (int i = 0; i < 6; ++i) ts = ts << 8 | b.bytes()[i];
  EXPECT_LE(static_cast<std::int64_t>(ts), ms);
  EXPECT_GT(static_cast<std::int64_t>(ts), ms - 60'000);
}

// Several threads, a clock that stalls and steps back: every id is new and each
// thread sees its own ids strictly increase.
TEST(RecordIdGenerator, StrictlyIncreasingAcrossThreadsWhenClockStepsBack) {
  std::atomic<std::int64_t> ticks{0};
  auto fake_clock = [&]() -> std::int64_t {
    auto n = ticks.fetch_add(1);
    // Moves forward in steps of 1 ms per 50 calls, jumps back 5 s every 1000 calls.
    std::int64_t base = 1'700'000'000'000 + n / 50;
    return (n / 1000) % 2 == 1 ? base - 5000 : base;
  };
  std::atomic<std::uint64_t> seed{1};
  auto fake_random = [&] { return (seed.fetch_add(0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull; };
  RecordIdGenerator gen(fake_clock, fake_random);
  constexpr int kThreads = 8, kPer = 5000;
  std::vector<std::vector<RecordId>> out(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      out[t].reserve(kPer);
      for (int i = 0; i < kPer; ++i) out[t].push_back(gen.next());
    });
  for (auto& t : ts) t.join();
  std::set<RecordId> all;
  for (auto& v : out) {
    for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), std::size_t{kThreads} * kPer);
  for (auto& id : all) ASSERT_TRUE(RecordId::parse(id.to_string()));
}

std::int64_t ms_of(const RecordId& id) {
  std::int64_t ts = 0;
  for (int i = 0; i < 6; ++i) ts = ts << 8 | id.bytes()[i];
  return ts;
}

TEST(RecordIdGenerator, CounterOverflowMovesTimeForward) {
  // An all-ones random source with the full mask starts the counter at its maximum,
  // so the next id in the same millisecond must borrow the next one.
  RecordIdGenerator gen([] { return std::int64_t{1000}; }, [] { return ~std::uint64_t{0}; }, ~std::uint64_t{0});
  RecordId prev = gen.next();
  EXPECT_EQ(ms_of(prev), 1000);
  for (int i = 0; i < 5; ++i) {
    auto next = gen.next();
    ASSERT_LT(prev, next);
    EXPECT_EQ(ms_of(next), 1001 + i);
    prev = next;
  }
  // The default start leaves room: many ids stay in the same millisecond.
  RecordIdGenerator roomy([] { return std::int64_t{1000}; }, [] { return ~std::uint64_t{0}; });
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(ms_of(roomy.next()), 1000);
}

TEST(Clock, BeforeEpochAndTooLarge) {
  using namespace std::chrono;
  EXPECT_EQ(clock::unix_ms_of(system_clock::time_point(seconds(-10))), 0);
  EXPECT_EQ(clock::unix_ms_of(system_clock::time_point(milliseconds(1234))), 1234);
  EXPECT_EQ(clock::unix_secs_u32_of(system_clock::time_point(seconds(-1))), 0u);
  EXPECT_EQ(clock::unix_secs_u32_of(system_clock::time_point(seconds(5'000'000'000))), 4294967295u);
  EXPECT_FALSE(clock::now_unix_secs_u32(false));
  EXPECT_TRUE(clock::now_unix_secs_u32(true));
  EXPECT_EQ(clock::saturating_add(INT64_MAX - 1, 600000), INT64_MAX);
}

}  // namespace
}  // namespace korvane
