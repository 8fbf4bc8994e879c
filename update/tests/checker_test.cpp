/*
 * Runs the update checker against a fake clock, a fake transport and an in-memory store, and looks
 * at what a check leaves behind. A test queues bodies on the transport, sets the time, runs a
 * check to its end on the runtime, and then compares three views: the checker's state, the
 * published status and the store's copy. Queuing has to come before the check, because a fetch
 * that finds no body waits for its cancel token. Signed feeds come from the token helpers, so the
 * real verification takes part.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "update/checker.h"
#include "update/tests/token_maker.h"

namespace korvane::update {
namespace {

using namespace std::chrono_literals;
using testing::entry_json;
using testing::feed_json;
using testing::make_token;

// Blocks the test's thread while the coroutine runs on the runtime's executor. That lets a test
// pass references to its own locals into the coroutine: they outlive it because this call returns
// after it has finished.
template <class T>
T run(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  EXPECT_TRUE(rt.has_value());
  auto fut = asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future);
  // Aborting is deliberate: returning after 30 s would destroy the fixture while the coroutine
  // still refers to it, and get() would simply wait on.
  if (fut.wait_for(30s) != std::future_status::ready) std::abort();
  // An exception that left the coroutine is thrown again here, in the test's own thread.
  return fut.get();
}

struct FakeClock final : Clock {
  // Milliseconds. Atomic because tests move the time from their own thread while checks read it on
  // the runtime's.
  std::atomic<std::int64_t> t{1'800'000'000'000};
  std::int64_t now() override { return t; }
};

// Serves the queued bodies in order; an empty queue hangs until cancelled,
// as a server that never answers does.
struct FakeTransport final : Transport {
  // Guards the queue and the counter, which the test's thread and a running fetch may touch
  // together.
  std::mutex mu;
  std::deque<CheckResult<std::string>> bodies;
  int fetches = 0;
  asio::awaitable<CheckResult<void>> fetch(std::string, std::uint64_t limit, BodySink& sink, Cancel cancel) override {
    std::optional<CheckResult<std::string>> next;
    {
      // The lock covers just this block. Holding it across the co_await below would keep the queue
      // shut for as long as a fetch hangs, and the coroutine may resume on another thread, which
      // must not unlock a std::mutex it did not lock.
      std::lock_guard l(mu);
      // Counted before the queue is looked at, so a fetch that goes on to hang counts too.
      ++fetches;
      if (!bodies.empty()) {
        next = std::move(bodies.front());
        bodies.pop_front();
      }
    }
    // The queue was looked at once, above. A body queued while this fetch hangs stays there for
    // the next one.
    if (!next) {
      asio::steady_timer t(co_await asio::this_coro::executor);
      while (!cancel.is_cancelled()) {
        // Cancellation is noticed by polling, so it takes up to about 5 ms to end the fetch.
        t.expires_after(5ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      co_return std::unexpected(CheckError::of(CheckError::Kind::cancelled));
    }
    // A queued error stands for a fetch that failed, such as an HTTP status.
    if (!*next) co_return std::unexpected(next->error());
    // A body of exactly `limit` bytes still passes; one byte more is refused before the sink sees
    // anything.
    if ((*next)->size() > limit) co_return std::unexpected(CheckError::of(CheckError::Kind::too_large));
    co_return sink.write(as_bytes(**next));
  }
};

// A store that keeps the last saved state and can be told to fail.
struct MemoryStore final : StateStore {
  std::optional<StoredUpdate> saved;
  bool fail = false;
  int saves = 0;
  asio::awaitable<CheckResult<std::optional<StoredUpdate>>> load() override { co_return saved; }
  asio::awaitable<CheckResult<void>> save(const StoredUpdate& s) override {
    // Counts attempts, failed ones included. A failed save leaves the earlier `saved` as it was.
    ++saves;
    if (fail) co_return std::unexpected(CheckError::of(CheckError::Kind::local_io));
    saved = s;
    co_return CheckResult<void>{};
  }
};

struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::unique_ptr<Checker> checker;
  // The default version is a pre-release of 1.0.0, so a feed offering 1.0.0 counts as newer.
  explicit Fixture(bool persistence = true, std::string current = "1.0.0-beta.1") {
    CheckerSettings s;
    s.feed_url = "https://updates.example/updates/v1/version";
    s.current_version = *Version::parse(current);
    s.keys.assign(builtin_keys().begin(), builtin_keys().end());
    checker = std::make_unique<Checker>(s, store, transport, clock, persistence);
  }
  void serve(std::string body) {
    std::lock_guard l(transport->mu);
    transport->bodies.push_back(std::move(body));
  }
  CheckResult<std::optional<AvailableUpdate>> check(Cancel c = {}) { return run(checker::check(*checker, c)); }
};

TEST(UpdateCheck, AcceptsAFeedRecordsItAndReportsTheUpdate) {
  Fixture f;
  // The white space around the token must not reach the stored copy, which is compared below.
  f.serve("  " + make_token(feed_json(5)) + "\n");
  auto r = f.check();
  ASSERT_TRUE(r) << static_cast<int>(r.error().kind);
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version.text, "1.0.0");
  auto s = f.checker->state();
  EXPECT_EQ(s.last_seq, 5u);
  EXPECT_EQ(s.last_kid, "uk-test");
  // Making the token a second time works as the expected value because the same message and key
  // give the same signature.
  EXPECT_EQ(s.file, make_token(feed_json(5)));  // trimmed
  EXPECT_EQ(s.last_success_ms, f.clock->t.load());
  // The saved copy and the one in memory must agree after a success.
  EXPECT_EQ(f.store->saved, s);
  auto st = f.checker->status().get().value;
  EXPECT_FALSE(st.checking);
  ASSERT_TRUE(st.available);
  EXPECT_FALSE(st.last_outcome);
  EXPECT_EQ(st.support.year, 2032);  // the feed's month is later than the built-in one

  // The same feed again (white space aside) is accepted; success time moves on.
  f.clock->t += 1000;
  // This token has the sequence number already recorded, 5, and passes because it is the same
  // token. The next test shows that a different one with number 5 is refused.
  f.serve(make_token(feed_json(5)) + "\r\n");
  ASSERT_TRUE(f.check());
  EXPECT_EQ(f.checker->state().last_success_ms, f.clock->t.load());
}

TEST(UpdateCheck, RollbackAndRevocationAreRefused) {
  Fixture f;
  f.serve(make_token(feed_json(5, {}, R"(,"revoked_kids":["uk-2027-a"])")));
  ASSERT_TRUE(f.check());
  // A different token with the same sequence number, and a lower one.
  f.serve(make_token(feed_json(5, entry_json("1.0.1"))));
  // The recorded and the offered number are both 5, but the entry now says 1.0.1, so the token
  // differs and counts as a rollback.
  auto same = f.check();
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), CheckError::rollback(5, 5));
  f.serve(make_token(feed_json(4)));
  auto lower = f.check();
  ASSERT_FALSE(lower);
  // The first number is the recorded one, the second the one offered.
  EXPECT_EQ(lower.error(), CheckError::rollback(5, 4));
  EXPECT_EQ(f.checker->status().get().value.last_outcome, lower.error());
  EXPECT_EQ(f.checker->state().last_seq, 5u);  // a refused feed leaves nothing behind
  // The revoked key stays revoked though the new feed no longer lists it.
  EXPECT_EQ(f.checker->state().revoked_kids, std::vector<std::string>{"uk-2027-a"});
}

TEST(UpdateCheck, WhenTheLastFeedsKeyIsRevokedALowerSequenceIsAccepted) {
  Fixture f;
  StoredUpdate s;
  // Sequence 50 would normally shut out the feed with 3 below. That feed revokes the key that
  // signed number 50, so the old number no longer binds and 3 replaces it.
  s.last_seq = 50;
  s.last_kid = "uk-2027-a";
  s.file = "old";
  // Capturing `s` by reference is fine here, since run() returns after the change has been made.
  ASSERT_TRUE(run(checker::update_state(*f.checker, [&](StoredUpdate& st) { st = s; })));
  f.serve(make_token(feed_json(3, {}, R"(,"revoked_kids":["uk-2027-a"])")));
  ASSERT_TRUE(f.check());
  EXPECT_EQ(f.checker->state().last_seq, 3u);
  // A stored revocation of the signing key itself fails the check.
  Fixture g;
  // Here the revocation comes from the stored state and not from the feed, and it hits the key
  // that signs the test tokens.
  ASSERT_TRUE(run(checker::update_state(*g.checker, [](StoredUpdate& st) { st.revoked_kids = {"uk-test"}; })));
  g.serve(make_token(feed_json(9)));
  auto r = g.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().feed_error, FeedError::of(FeedError::Kind::revoked_key, "uk-test"));
}

TEST(UpdateCheck, FailuresCarryTheirCodes) {
  Fixture f;
  f.serve("v4.public.\xff\xfe");
  auto bad_utf8 = f.check();
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().code(), ErrorCode::data_integrity);
  // A correctly signed feed of format 2 asks for a newer program, and is not reported as damaged
  // data.
  f.serve(make_token(R"({"v":2,"typ":"update"})"));
  EXPECT_EQ(f.check().error().code(), ErrorCode::update_required);
  {
    std::lock_guard l(f.transport->mu);
    // Pushed directly under the lock, because serve() takes bodies and not errors.
    f.transport->bodies.push_back(std::unexpected(CheckError::http(404)));
  }
  auto http = f.check();
  EXPECT_EQ(http.error().status, 404);
  EXPECT_EQ(http.error().code(), ErrorCode::remote_failed);
  EXPECT_EQ(CheckError::of(CheckError::Kind::invalid_setting).code(), ErrorCode::internal);
  // No entry for this platform, or nothing newer: accepted, up to date.
  f.serve(make_token(feed_json(8, entry_json("1.0.0-beta.1"))));
  auto up = f.check();
  ASSERT_TRUE(up);
  // The offer equals the running version: the check succeeds and its value is empty.
  EXPECT_FALSE(*up);
}

TEST(UpdateCheck, AFailedAttemptSaveEndsTheCheckBeforeAnyFetch) {
  Fixture f;
  // Recording the attempt is the first save of a check. When it fails, the body queued next must
  // stay unfetched.
  f.store->fail = true;
  f.serve(make_token(feed_json(5)));
  auto r = f.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CheckError::Kind::local_io);
  EXPECT_EQ(f.transport->fetches, 0);
  EXPECT_EQ(f.checker->status().get().version, 0u);  // nothing published
  // The attempt time must not stay in memory when it could not be saved.
  EXPECT_FALSE(f.checker->state().last_attempt_ms);
}

TEST(UpdateCheck, WithoutPersistenceOnlyTheMemoryChanges) {
  Fixture f(false);
  f.serve(make_token(feed_json(5)));
  ASSERT_TRUE(f.check());
  EXPECT_EQ(f.store->saves, 0);
  EXPECT_EQ(f.checker->state().last_seq, 5u);
}

TEST(UpdateCheck, TheFetchHasATimeLimitAndTheTokenEndsIt) {
  Fixture f;
  // Nothing is queued, so the fetch hangs and the 200 ms limit is what ends it. That reads as an
  // unreachable network, unlike a cancelled check.
  f.checker->fetch_limit = 200ms;
  auto slow = f.check();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code(), ErrorCode::network_unreachable);
  Cancel c;
  // The thread cancels its own copy of the token; copies share one state, so the check below sees
  // it.
  std::thread later([c] {
    std::this_thread::sleep_for(100ms);
    c.cancel();
  });
  // Far longer than the 100 ms before the cancel, so the token must be what ends this fetch.
  f.checker->fetch_limit = 30s;
  auto cancelled = f.check(c);
  // Joined before the assertion, which may leave the test early: destroying a thread that is still
  // joinable ends the process.
  later.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), ErrorCode::cancelled);
  EXPECT_EQ(f.checker->last_outcome(), cancelled.error());
}

TEST(UpdateCheck, ChecksNeverOverlapAndAnAnswerSavedMeanwhileSurvives) {
  Fixture f;
  f.checker->fetch_limit = 300ms;
  auto rt = *async::core_runtime();
  // The first check hangs in its fetch until its limit; the second waits behind it.
  auto first = asio::co_spawn(rt->executor(), checker::check(*f.checker, {}), asio::use_future);
  // Gives the first check time to reach its fetch and find the queue empty. If the body below were
  // queued earlier, the first check would take it.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(run(checker::set_automatic(*f.checker, true)));
  f.serve(make_token(feed_json(5)));
  auto second = asio::co_spawn(rt->executor(), checker::check(*f.checker, {}), asio::use_future);
  EXPECT_FALSE(first.get());
  // The queued body was left for the second check: the first never saw it.
  ASSERT_TRUE(second.get());
  EXPECT_EQ(f.transport->fetches, 2);
  // The answer was given while the first check was under way. A check that wrote back a copy of
  // the state taken at its start would have lost it.
  EXPECT_EQ(f.checker->state().automatic, true);
  EXPECT_EQ(f.store->saved->automatic, true);
}

TEST(UpdateCheck, TheAutomaticCheckRunsOnceADay) {
  Fixture f;
  // An unanswered question and a refusal both stop the automatic check, but are told apart.
  EXPECT_EQ(run(checker::check_if_due(*f.checker, {}))->kind, DueCheck::Kind::not_asked);
  ASSERT_TRUE(run(checker::set_automatic(*f.checker, false)));
  EXPECT_EQ(run(checker::check_if_due(*f.checker, {}))->kind, DueCheck::Kind::disabled);
  ASSERT_TRUE(run(checker::set_automatic(*f.checker, true)));
  std::int64_t t0 = f.clock->t;
  ASSERT_TRUE(run(checker::update_state(*f.checker, [t0](StoredUpdate& s) { s.last_attempt_ms = t0; })));
  // One millisecond before a full day has passed since the attempt; at exactly t0 + kDayMs the
  // check is due.
  f.clock->t = t0 + kDayMs - 1;
  auto not_due = run(checker::check_if_due(*f.checker, {}));
  EXPECT_EQ(not_due->kind, DueCheck::Kind::not_due);
  EXPECT_EQ(not_due->next_due_ms, t0 + kDayMs);
  f.clock->t = t0 + kDayMs;
  f.serve(make_token(feed_json(5)));
  auto done = run(checker::check_if_due(*f.checker, {}));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, DueCheck::Kind::completed);
  EXPECT_TRUE(done->update);
  // An attempt time in the future runs a check as well.
  ASSERT_TRUE(run(checker::update_state(*f.checker, [t0](StoredUpdate& s) { s.last_attempt_ms = t0 + 10 * kDayMs; })));
  f.serve(make_token(feed_json(5)));
  EXPECT_EQ(run(checker::check_if_due(*f.checker, {}))->kind, DueCheck::Kind::completed);
}

TEST(UpdateCheck, AFirstStatusWithNothingKnown) {
  Fixture f;
  store::publish_status(*f.checker, false);
  auto st = f.checker->status().get().value;
  EXPECT_FALSE(st.available);
  EXPECT_FALSE(st.last_outcome);
  // With no feed accepted, the support month is the built-in one, December 2031.
  EXPECT_EQ(st.support, (SupportState{true, 2031, 12, false}));
  EXPECT_EQ(st.automatic, AutomaticMode::not_answered);
}

}  // namespace
}  // namespace korvane::update
