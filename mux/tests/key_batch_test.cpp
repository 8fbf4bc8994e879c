// Typed keys gathered per pane for a few milliseconds.
#include <gtest/gtest.h>

#include "mux/tmux/encode.h"
#include "mux/tmux/key_batch.h"

namespace korvane::mux::tmux::control {
namespace {

using namespace std::chrono_literals;
using Clock = KeyBatches::Clock;

// One key press and its offset from the start of the run.
struct Typed {
  std::string pane, bytes;
  std::chrono::microseconds at;
};
struct Sent {
  std::string pane, bytes;
  bool operator==(const Sent&) const = default;
};

// Types each key at its time and sends what is due just before the next key
// comes, then everything at the end: what tmux would be sent, in order.
std::vector<Sent> run(const std::vector<Typed>& typed) {
  // Times are passed in and not read from a clock, so the cases are exact and nothing sleeps.
  const auto t0 = Clock::time_point{} + 1h;
  KeyBatches b;
  std::vector<Sent> out;
  auto send = [&](std::vector<KeyBatches::Batch> batches) {
    for (auto& x : batches) out.push_back({x.pane, std::string(x.bytes.view())});
  };
  for (const auto& t : typed) {
    // Due batches leave before the new key is added. The order matters for a key that comes
    // exactly at a window's end: the old batch is gone, so the key opens a new one.
    send(b.take(t0 + t.at));
    b.add(t.pane, t.bytes, t0 + t.at);
  }
  // An hour later every window has ended, so this empties the rest.
  send(b.take(t0 + 1h));
  return out;
}

TEST(KeyBatchesTest, KeysWithinAPanesWindowTravelTogether) {
  struct Case {
    const char* what;
    std::vector<Typed> typed;
    std::vector<Sent> sent;
  };
  // A window lasts 4 ms from its first key. In the second case a opens one that ends at 4, b at 3
  // joins it, c at 6 opens the next, which ends at 10, and d at 7 joins that.
  const std::vector<Case> cases = {
      {"three keys 1 ms apart", {{"%1", "a", 0ms}, {"%1", "b", 1ms}, {"%1", "c", 2ms}}, {{"%1", "abc"}}},
      {"the window does not move with later keys",
       {{"%1", "a", 0ms}, {"%1", "b", 3ms}, {"%1", "c", 6ms}, {"%1", "d", 7ms}},
       {{"%1", "ab"}, {"%1", "cd"}}},
      {"a key exactly at the window's end starts the next", {{"%1", "a", 0ms}, {"%1", "b", 4ms}},
       {{"%1", "a"}, {"%1", "b"}}},
      {"a key just inside it joins", {{"%1", "a", 0ms}, {"%1", "b", 3999us}}, {{"%1", "ab"}}},
      {"panes are batched apart and each keeps its order",
       {{"%1", "a", 0ms}, {"%2", "x", 1ms}, {"%1", "b", 2ms}, {"%2", "y", 4ms}, {"%1", "c", 6ms}},
       {{"%1", "ab"}, {"%2", "xy"}, {"%1", "c"}}},
      {"empty writes send nothing", {{"%1", "", 0ms}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.typed), c.sent) << c.what;
}

TEST(KeyBatchesTest, ABatchNeverGrowsPastWhatOneCommandTakes) {
  // One byte below the limit, so the two bytes of bc do not fit. They are not divided to fill the
  // gap but open a new batch together, which d then joins.
  const std::string big(encode::kMaxInputBytes - 1, 'a');
  const auto sent = run({{"%1", big, 0ms}, {"%1", "bc", 1ms}, {"%1", "d", 2ms}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, big);
  EXPECT_EQ(sent[1].bytes, "bcd");
}

TEST(KeyBatchesTest, WindowsTakenLateGoAsOneCommandPerRunOfAPane) {
  const auto t0 = Clock::time_point{} + 1h;
  KeyBatches b;
  // Each pane's second key comes 5 ms after its first and so opens another window. Taken late,
  // neighbouring windows of one pane merge into one batch, but c stays apart because pane %2 lies
  // between; merging it would change the order.
  b.add("%1", "a", t0);
  b.add("%1", "b", t0 + 5ms);
  b.add("%2", "x", t0 + 6ms);
  b.add("%2", "y", t0 + 11ms);
  b.add("%1", "c", t0 + 12ms);
  std::vector<Sent> sent;
  for (auto& x : b.take(t0 + 30ms)) sent.push_back({x.pane, std::string(x.bytes.view())});
  EXPECT_EQ(sent, (std::vector<Sent>{{"%1", "ab"}, {"%2", "xy"}, {"%1", "c"}}));
  EXPECT_TRUE(b.empty());
}

TEST(KeyBatchesTest, DueIsTheEarliestWindowsEnd) {
  const auto t0 = Clock::time_point{} + 1h;
  KeyBatches b;
  EXPECT_FALSE(b.due());
  b.add("%2", "x", t0 + 1ms);
  b.add("%1", "a", t0);
  // Pane %1 was added second but its window ends first, at 4 ms, while that of %2 ends at 5 ms.
  EXPECT_EQ(b.due(), t0 + KeyBatches::kWindow);
  EXPECT_TRUE(b.take(t0 + 3ms).empty());
  EXPECT_EQ(b.take(t0 + 4ms).size(), 1u);
  EXPECT_EQ(b.due(), t0 + 1ms + KeyBatches::kWindow);
  // Dropping discards the waiting x, so nothing is left to become due.
  b.drop();
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(b.due());
}

}  // namespace
}  // namespace korvane::mux::tmux::control
