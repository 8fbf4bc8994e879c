/*
 * Checks when WorkspaceSaver writes its snapshot, using a virtual clock so that no real second
 * passes. A test puts text into the saver, spawns flushes on the core runtime and inspects the
 * writes collected by Harness. Its flags make the writer fail or the host book look closed.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <vector>

#include "common/async/runtime.h"
#include "core/hostbook/tests/virtual_clock.h"
#include "core/hostbook/workspace/flush.h"

namespace korvane::core::hostbook {
namespace {

using namespace std::chrono_literals;
using TimePoint = FlushClock::TimePoint;

using testing::VirtualClock;

struct Write {
  std::string text;
  bool first;
  TimePoint at;
};

// The callbacks capture `this`, so every spawned flush must finish before the harness goes; the
// tests ensure it by calling get() on each future.
struct Harness {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  WorkspaceSaver saver{clock};
  std::mutex m;
  std::vector<Write> writes;
  bool fail = false;
  bool alive = true;

  // A flush gets its writer in two stages: the outer call says whether the host book still exists,
  // and nullopt ends the flush with success. A failing writer returns before it records anything.
  WorkspaceSaver::Upgrade upgrade() {
    return [this]() -> std::optional<WorkspaceSaver::Writer> {
      if (!alive) return std::nullopt;
      return [this](WorkspaceSaver::Snapshot s, bool first) -> asio::awaitable<Result<void>> {
        if (fail) co_return std::unexpected(CodedError::core(ErrorCode::local_io));
        std::lock_guard l(m);
        writes.push_back({*s, first, clock->now()});
        co_return Result<void>{};
      };
    };
  }
  std::future<Result<void>> spawn() {
    auto rt = async::core_runtime();
    return asio::co_spawn((*rt)->executor(), saver.flush(upgrade()), asio::use_future);
  }
};

TEST(WorkspaceFlush, FirstSaveWritesAtOnce) {
  Harness h;
  h.saver.put("one");
  ASSERT_TRUE(h.spawn().get());
  ASSERT_EQ(h.writes.size(), 1u);
  EXPECT_EQ(h.writes[0].text, "one");
  EXPECT_TRUE(h.writes[0].first);
  EXPECT_EQ(h.clock->sleeps(), 0);
  EXPECT_FALSE(h.saver.pending());
  // Nothing pending: a flush ends without writing.
  ASSERT_TRUE(h.spawn().get());
  EXPECT_EQ(h.writes.size(), 1u);
}

TEST(WorkspaceFlush, BurstGivesOneWriteOneSecondLater) {
  Harness h;
  h.saver.put("start");
  ASSERT_TRUE(h.spawn().get());
  TimePoint first = h.writes[0].at;
  std::vector<std::future<Result<void>>> flushes;
  // Virtual time jumps when a flush sleeps, so the saves come first and
  // their flushes start together.
  for (int i = 1; i <= 10; ++i) {
    h.clock->advance(10ms);
    h.saver.put("save " + std::to_string(i));
  }
  for (int i = 1; i <= 10; ++i) flushes.push_back(h.spawn());
  for (auto& f : flushes) ASSERT_TRUE(f.get());
  ASSERT_EQ(h.writes.size(), 2u);
  EXPECT_EQ(h.writes[1].text, "save 10");
  EXPECT_FALSE(h.writes[1].first);
  // The second counts from the first write. Ten advances put the last save at first + 100 ms, so a
  // delay counted from that save would end at first + 1.1 s and break the upper bound.
  EXPECT_GE(h.writes[1].at, first + 1s);
  EXPECT_LT(h.writes[1].at, first + 1s + 100ms);
}

TEST(WorkspaceFlush, FailedWriteKeepsTheSnapshotPending) {
  Harness h;
  h.fail = true;
  h.saver.put("x");
  auto r = h.spawn().get();
  EXPECT_EQ(r.error().key, "core.local_io");
  EXPECT_TRUE(h.writes.empty());
  ASSERT_TRUE(h.saver.pending());
  h.fail = false;
  // No new put() comes before this flush, so the text written is the snapshot that the failed one
  // left pending.
  ASSERT_TRUE(h.spawn().get());
  ASSERT_EQ(h.writes.size(), 1u);
  EXPECT_TRUE(h.writes[0].first);  // the first successful write is still the first
}

TEST(WorkspaceFlush, ClosedHostBookEndsTheFlushWithoutWriting) {
  Harness h;
  h.saver.put("a");
  ASSERT_TRUE(h.spawn().get());
  h.saver.put("b");
  h.alive = false;
  ASSERT_TRUE(h.spawn().get());  // sleeps its second, then finds the host book gone
  EXPECT_EQ(h.writes.size(), 1u);
  EXPECT_EQ(h.clock->sleeps(), 1);
}

}  // namespace
}  // namespace korvane::core::hostbook
