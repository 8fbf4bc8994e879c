
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "common/async/event.h"
#include "common/async/hop.h"
#include "common/async/mutex.h"
#include "common/async/oneshot.h"
#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "common/async/timeout.h"
#include "common/async/watch.h"

namespace korvane::async {
namespace {

using namespace std::chrono_literals;

CoreRuntime& rt() {
  auto r = core_runtime();
  EXPECT_TRUE(r.has_value());
  return **r;
}

// Runs a coroutine on the runtime and waits for it, failing instead of hanging.
template <class T>
T run(asio::awaitable<T> a) {
  auto fut = asio::co_spawn(rt().executor(), std::move(a), asio::use_future);
  if (fut.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "coroutine did not finish";
    std::abort();
  }
  return fut.get();
}

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

std::set<std::string> task_names() {
  std::set<std::string> out;
  DIR* d = opendir("/proc/self/task");
  while (auto* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    out.insert(name);
  }
  closedir(d);
  return out;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(Runtime, ThreadsAreNamedFromOneCounter) {
  auto& r = rt();
  auto again = core_runtime();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, &r) << "built once";
  auto names = task_names();
  for (int i = 0; i < CoreRuntime::kWorkers + CoreRuntime::kBlockingThreads; ++i)
    EXPECT_TRUE(names.count("korvane-rt-" + std::to_string(i))) << i;
  // The counter goes on after the runtime's threads.
  auto next = next_runtime_thread_name();
  ASSERT_EQ(next.rfind("korvane-rt-", 0), 0u);
  EXPECT_GE(std::stoi(next.substr(11)), CoreRuntime::kWorkers + CoreRuntime::kBlockingThreads);
}

TEST(Runtime, HopsToThePoolAndBack) {
  auto names = run([]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen{thread_name()};
    co_await to_pool(rt());
    seen.push_back(thread_name());
    co_await hop_to(rt().executor());
    seen.push_back(thread_name());
    std::string in_pool = co_await run_blocking(rt(), [] { return thread_name(); });
    seen.push_back(in_pool);
    seen.push_back(thread_name());
    co_return seen;
  }());
  const std::set<std::string> workers{"korvane-rt-0", "korvane-rt-1"};
  EXPECT_TRUE(workers.count(names[0])) << names[0];
  EXPECT_FALSE(workers.count(names[1])) << names[1];
  EXPECT_EQ(names[1].rfind("korvane-rt-", 0), 0u);
  EXPECT_TRUE(workers.count(names[2])) << names[2];
  EXPECT_FALSE(workers.count(names[3])) << names[3];
  EXPECT_TRUE(workers.count(names[4])) << names[4];
}

// The threads a coroutine ran on across timers, posts and a trip to the pool.
asio::awaitable<std::set<std::thread::id>> threads_across_waits() {
  std::set<std::thread::id> seen;
  for (int i = 0; i < 60; ++i) {
    seen.insert(std::this_thread::get_id());
    if (i % 3 == 0) co_await sleep_for(0ms);
    else if (i % 3 == 1) co_await asio::post(asio::use_awaitable);
    else (void)co_await run_blocking(rt(), [] { return 0; });
  }
  seen.insert(std::this_thread::get_id());
  co_return seen;
}

// Each worker runs an io_context of its own: what lives on a strand over one
// never moves to another thread, whatever it waits on, and a strand made
// under it shares its thread. The workers are given out in turn, so
// objects made one after another spread over all of them.
TEST(Workers, AStrandStaysOnItsWorkerAndWorkersTakeTurns) {
  Workers w(3);
  std::vector<std::thread::id> homes;
  for (int i = 0; i < 4; ++i) {
    auto strand = make_strand(w.next_executor());
    auto seen = asio::co_spawn(strand, threads_across_waits(), asio::use_future);
    ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
    auto ids = seen.get();
    ASSERT_EQ(ids.size(), 1u) << "strand " << i << " ran on several threads";
    homes.push_back(*ids.begin());
    // Another strand under the first one's executor: the same thread.
    auto beside = make_strand(under_strand(strand));
    EXPECT_NE(beside, asio::any_io_executor(strand));
    auto there = asio::co_spawn(beside, threads_across_waits(), asio::use_future);
    ASSERT_EQ(there.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(there.get(), std::set<std::thread::id>{homes.back()}) << i;
  }
  EXPECT_EQ(std::set<std::thread::id>(homes.begin(), homes.end()).size(), 3u);
  EXPECT_EQ(homes[3], homes[0]) << "the fourth comes round to the first worker";
  EXPECT_EQ(under_strand(w.io(0).get_executor()), asio::any_io_executor(w.io(0).get_executor()));
  w.stop_and_join();
  w.stop_and_join();  // idempotent, and again at the end
}

// The core's workers are such workers: two executors in a row are two threads.
TEST(Runtime, ItsWorkersRunTheirOwnContexts) {
  std::set<std::thread::id> homes;
  for (int i = 0; i < CoreRuntime::kWorkers; ++i) {
    auto seen = asio::co_spawn(make_strand(rt().executor()), threads_across_waits(), asio::use_future);
    ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
    auto ids = seen.get();
    ASSERT_EQ(ids.size(), 1u);
    homes.insert(*ids.begin());
  }
  EXPECT_EQ(homes.size(), std::size_t(CoreRuntime::kWorkers));
}

TEST(Timeout, ValueInTimeAndNothingWhenLate) {
  auto fast = run(with_timeout([]() -> asio::awaitable<int> { co_await sleep_for(1ms); co_return 7; }(), 10s));
  EXPECT_EQ(fast, 7);
  // A wait that never ends is cancelled by the limit.
  Channel<int> ch(1);
  auto late = run(with_timeout(ch.receive(), 20ms));
  EXPECT_FALSE(late.has_value());
  // The cancelled receiver left no trace: a later send reaches a new receiver.
  EXPECT_TRUE(ch.try_send(5));
  EXPECT_EQ(run(ch.receive()), std::optional<std::optional<int>>(5).value());
  EXPECT_FALSE(run(with_timeout(sleep_for(10s), 10ms)));
}

// Waits whose event is set from the other worker while the wait is still being
// started, one after another in a cancellable coroutine: each wait's hold on the
// coroutine's cancellation slot ends before the coroutine goes on, and a later
// wait is still cancelled by the limit.
TEST(Event, SetDuringTheStartOfAWaitLeavesTheNextWaitCancellable) {
  auto body = []() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    int woken = 0;
    for (int i = 0; i < 20000; ++i) {
      auto e = Event::make();
      asio::post(ex, [e] { e->set(); });
      if (co_await e->wait()) ++woken;
    }
    // Never set: only the time limit ends it.
    auto never = Event::make();
    co_await never->wait();
    co_return woken;
  };
  EXPECT_FALSE(run(with_timeout(body(), 2s)).has_value());
}

TEST(AsyncMutex, ExclusiveAcrossWorkersAndCancellable) {
  AsyncMutex m;
  long counter = 0;
  std::atomic<int> inside{0};
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 300; ++i) {
      auto g = co_await m.lock();
      EXPECT_EQ(inside.fetch_add(1), 0);
      long v = counter;
      if (i % 7 == 0) co_await sleep_for(0ms);  // suspend while holding it
      counter = v + 1;
      inside.fetch_sub(1);
    }
  };
  std::vector<std::future<void>> futs;
  for (int i = 0; i < 8; ++i) futs.push_back(asio::co_spawn(rt().executor(), worker(), asio::use_future));
  for (auto& f : futs) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(counter, 8 * 300);

  auto held = m.try_lock();
  ASSERT_TRUE(held.owns_lock());
  EXPECT_FALSE(m.try_lock().owns_lock());
  auto r = run(with_timeout(m.lock(), 20ms));
  EXPECT_FALSE(r.has_value());
  held.unlock();
  // Nothing was handed to the cancelled waiter.
  EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(Channel, BoundedNonWaitingSendAndClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  int third = 3;
  EXPECT_FALSE(ch.try_send(third)) << "full";
  EXPECT_EQ(third, 3);
  // A waiting sender gets room once an item is taken.
  auto sent = asio::co_spawn(rt().executor(), ch.send(3), asio::use_future);
  EXPECT_EQ(sent.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(ch.try_receive(), 1);
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  ch.close();
  EXPECT_FALSE(ch.try_send(4));
  EXPECT_EQ(run(ch.receive()), std::optional<int>(2));
  EXPECT_EQ(run(ch.receive()), std::optional<int>(3));
  EXPECT_EQ(run(ch.receive()), std::nullopt);
}

TEST(Channel, ManyProducersAndConsumers) {
  Channel<int> ch(4);
  constexpr int kProducers = 4, kPer = 500;
  std::atomic<long> sum{0};
  std::vector<std::future<void>> futs;
  for (int p = 0; p < kProducers; ++p)
    futs.push_back(asio::co_spawn(rt().executor(), [](Channel<int>& ch, int n) -> asio::awaitable<void> {
      for (int i = 1; i <= n; ++i) co_await ch.send(i);
    }(ch, kPer), asio::use_future));
  std::vector<std::future<void>> consumers;
  for (int c = 0; c < 3; ++c)
    consumers.push_back(asio::co_spawn(rt().executor(), [](Channel<int>& ch, std::atomic<long>& sum) -> asio::awaitable<void> {
      while (auto v = co_await ch.receive()) sum += *v;
    }(ch, sum), asio::use_future));
  // A plain thread sends too, without waiting.
  std::thread extra([&] {
    int n = 0;
    while (n < 100) if (ch.try_send(1)) ++n; else std::this_thread::yield();
  });
  for (auto& f : futs) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  extra.join();
  ch.close();
  for (auto& f : consumers) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(sum, kProducers * (kPer * (kPer + 1) / 2) + 100);
}

TEST(OneShot, ValueFromAnotherThreadAndDroppedSender) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(tx.send("answer"));
    });
    EXPECT_EQ(run(rx.wait()), std::optional<std::string>("answer"));
    t.join();
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(5ms); });
    EXPECT_EQ(run(rx.wait()), std::nullopt);
    t.join();
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Watch, ReadersSeeNewerValues) {
  Watch<int> w(0);
  auto first = w.get();
  EXPECT_EQ(first.version, 0u);
  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    w.set(41);
    w.set(42);
  });
  auto snap = run(w.changed(first.version));
  EXPECT_GE(snap.version, 1u);
  t.join();
  auto last = run(w.changed(0));
  EXPECT_EQ(last.value, 42);
  EXPECT_EQ(last.version, 2u);
  EXPECT_FALSE(run(with_timeout(w.changed(2), 10ms)).has_value());
}

TEST(CancelWait, WakesAcrossThreadsAndStopsWork) {
  Cancel root;
  Cancel leaf = root.child().child();
  auto fut = asio::co_spawn(rt().executor(), cancelled(leaf), asio::use_future);
  EXPECT_EQ(fut.wait_for(20ms), std::future_status::timeout);
  std::thread([&] { root.cancel(); }).join();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  fut.get();
  run(cancelled(leaf));  // already cancelled: at once

  Cancel c2;
  std::thread t([&] { std::this_thread::sleep_for(10ms); c2.cancel(); });
  EXPECT_FALSE(run(unless_cancelled(sleep_for(10s), c2)));
  t.join();
  EXPECT_EQ(run(unless_cancelled([]() -> asio::awaitable<int> { co_return 3; }(), Cancel())), 3);
}


// Races on a plain executor that two threads run, the token fired from a third
// at any moment, with races nested inside the raced work (as a connection's
// attempt races its steps, which race their own waits): both sides of each
// race run on one strand, so a cancel never meets a side on another thread.
TEST(CancelWait, RacesOnAPlainExecutorOfTwoThreadsRunOnOneStrand) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread t1([&] { io.run(); }), t2([&] { io.run(); });
  std::atomic<int> off_strand{0}, finished{0};
  auto step = [&](Cancel token) -> asio::awaitable<int> {
    for (int k = 0; k < 4; ++k) {
      auto hop = []() -> asio::awaitable<void> { co_await asio::post(asio::use_awaitable); };
      auto r = co_await unless_cancelled(hop(), token);
      if (!r) break;
    }
    auto ex = co_await asio::this_coro::executor;
    if (ex.target_type() != typeid(Strand)) ++off_strand;
    co_return 1;
  };
  for (int i = 0; i < 3000; ++i) {
    Cancel token;
    auto body = [&, token]() -> asio::awaitable<void> {
      auto work = step(token);
      (void)co_await unless_cancelled(std::move(work), token);
      ++finished;
    };
    auto done = asio::co_spawn(io.get_executor(), body(), asio::use_future);
    for (int spin = 0; spin < i % 200; ++spin) std::this_thread::yield();
    token.cancel();
    done.get();
  }
  guard.reset();
  t1.join();
  t2.join();
  EXPECT_EQ(finished.load(), 3000);
  EXPECT_EQ(off_strand.load(), 0);
}

// A race raced again keeps which of its sides won (asio's || would fold it
// into the outer one and lose the inner second side).
TEST(CancelWait, ARaceInsideKeepsWhichSideWon) {
  using namespace asio::experimental::awaitable_operators;
  auto slow = []() -> asio::awaitable<int> {
    co_await sleep_for(10s);
    co_return 1;
  };
  auto quick = []() -> asio::awaitable<void> { co_return; };
  auto stopped = run(unless_cancelled(slow() || quick(), Cancel()));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->index(), 1u);
  auto timed = run(with_timeout(slow() || quick(), 10s));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->index(), 1u);
  auto first = run(with_timeout(quick() || slow(), 10s));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index(), 0u);
}

// The same for a time limit: the limit runs out at any moment while the
// work hops between the two threads; each limited step ends one way or the
// other, on one strand, and a value that came in time is kept.
TEST(Timeout, LimitsOnAPlainExecutorOfTwoThreadsRunOnOneStrand) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread t1([&] { io.run(); }), t2([&] { io.run(); });
  std::atomic<int> off_strand{0}, in_time{0}, late{0};
  auto hops = [&](int n) -> asio::awaitable<int> {
    for (int k = 0; k < n; ++k) co_await asio::post(asio::use_awaitable);
    auto ex = co_await asio::this_coro::executor;
    if (ex.target_type() != typeid(Strand)) ++off_strand;
    co_return n;
  };
  for (int i = 0; i < 3000; ++i) {
    auto body = [&, i]() -> asio::awaitable<void> {
      auto r = co_await with_timeout(hops(i % 50), std::chrono::microseconds(i % 300));
      if (!r) ++late;
      else if (*r == i % 50) ++in_time;
    };
    asio::co_spawn(io.get_executor(), body(), asio::use_future).get();
  }
  guard.reset();
  t1.join();
  t2.join();
  EXPECT_EQ(in_time.load() + late.load(), 3000);
  EXPECT_EQ(off_strand.load(), 0);
}

// A plain executor gets a new strand; a strand is kept, so what was dialled on
// it and what follows share it. Work on it never overlaps on two threads.
TEST(Strand, MadeOnceAndKept) {
  asio::io_context io;
  const asio::any_io_executor plain = io.get_executor();
  const auto made = make_strand(plain);
  EXPECT_EQ(made.target_type(), typeid(Strand));
  EXPECT_EQ(make_strand(made), made);
  EXPECT_EQ(asio::any_io_executor(strand_of(made)), made);
  EXPECT_NE(asio::any_io_executor(strand_of(plain)), made);

  std::atomic<int> inside{0}, overlaps{0}, done{0};
  for (int i = 0; i < 2000; ++i) {
    // Half through the strand itself, half through a strand taken back out of it.
    auto on = i % 2 ? made : asio::any_io_executor(strand_of(made));
    asio::post(on, [&] {
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::yield();
      inside.fetch_sub(1);
      ++done;
    });
  }
  std::thread a([&] { io.run(); }), b([&] { io.run(); });
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2000);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace korvane::async
