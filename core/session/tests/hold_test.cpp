// Attach, detach and hold sequences on a hand-driven clock.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <thread>

#include "core/session/session.h"
#include "core/session/tests/manual_scheduler.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using testing::ManualScheduler;

// Counts close calls instead of only noting one, so a second close shows up as 2.
struct CountingBackend final : SessionBackend {
  std::atomic<int> closes{0};
  void close() override { closes.fetch_add(1); }
};

struct Fixture {
  // Members initialise in declaration order: reg takes clock, and the initialiser of told calls
  // reg, so both must stay above told.
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::shared_ptr<SessionRegistry> reg = std::make_shared<SessionRegistry>(clock);
  // One backend serves every session opened from the same fixture, so closes is a total over them,
  // not a count per session.
  std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();

  // What the registry tells the hub: the held sessions' deadlines.
  std::shared_ptr<std::map<RecordId, std::uint64_t>> told = [this] {
    auto m = std::make_shared<std::map<RecordId, std::uint64_t>>();
    // The callback captures the map pointer by value, because told itself is not yet set while its
    // initialiser runs. A deadline adds or overwrites the entry; nullopt removes it, and erasing
    // an absent id does nothing.
    reg->on_hold([m](const Session& s, std::optional<std::uint64_t> d) {
      if (d) (*m)[s.id()] = *d;
      else m->erase(s.id());
    });
    return m;
  }();
  // Gives nullopt both for a session that was never told and for one whose deadline was withdrawn.
  std::optional<std::uint64_t> deadline(const RecordId& id) const {
    auto it = told->find(id);
    if (it == told->end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<Session> open(bool saved_host = true) {
    Session::Options o;
    if (saved_host) o.host = RecordId::make();
    auto s = reg->create(o, Instant(0));
    EXPECT_TRUE(s);
    (*s)->set_backend(backend);
    return *s;
  }
  std::shared_ptr<Attachment> tab(const std::shared_ptr<Session>& s) {
    auto a = std::make_shared<Attachment>(RecordId::make(), s, nullptr);
    EXPECT_TRUE(reg->attach(s, a));
    return a;
  }
};

TEST(SessionHold, LastDetachClosesAtOnceWhenNotHeld) {
  Fixture f;
  auto s = f.open();
  auto a = f.tab(s);
  auto b = f.tab(s);
  f.reg->detach(s, a->id());
  EXPECT_TRUE(a->taken());
  // Any close queued by the first detach would run here, so the zero below shows that the second
  // attachment keeps the session open.
  f.clock->run_due();
  EXPECT_EQ(f.backend->closes, 0);
  EXPECT_FALSE(s->detached());
  f.reg->detach(s, b->id());
  // The closing mark and the removal from find are checked before the clock runs; the backend's
  // count is checked only after run_due.
  EXPECT_TRUE(s->closing());
  EXPECT_EQ(f.reg->find(s->id()), nullptr);
  f.clock->run_due();
  EXPECT_EQ(f.backend->closes, 1);
  EXPECT_EQ(f.reg->changes(), 1u);
  EXPECT_FALSE(f.reg->get(s->id()));
}

TEST(SessionHold, HeldSessionClosesAfterTenMinutes) {
  Fixture f;
  auto s = f.open();
  s->set_held(true);
  auto a = f.tab(s);
  s->set_held(true);  // attaching clears it; the hold command sets it again
  f.reg->detach(s, a->id());
  EXPECT_TRUE(s->hold_armed());
  ASSERT_TRUE(f.deadline(s->id()));
  // Compared before the clock moves, since the deadline is the epoch time of the detach plus
  // 600000 ms, which is ten minutes.
  EXPECT_EQ(*f.deadline(s->id()), std::uint64_t(f.clock->epoch_ms_ + 600000));
  // Stops one millisecond short: 599999 + 1 = 600000, so the two steps pin the exact boundary.
  f.clock->advance(599999ms);
  EXPECT_EQ(f.backend->closes, 0);
  EXPECT_NE(f.reg->find(s->id()), nullptr);
  f.clock->advance(1ms);
  f.clock->run_due();
  EXPECT_EQ(f.backend->closes, 1);
  EXPECT_FALSE(f.deadline(s->id()));
  EXPECT_FALSE(s->held());
  EXPECT_EQ(f.reg->find(s->id()), nullptr);
}

TEST(SessionHold, ReattachAfterNineMinutesKeepsTheSession) {
  Fixture f;
  auto s = f.open();
  auto a = f.tab(s);
  s->set_held(true);
  f.reg->detach(s, a->id());
  // Read after the detach, so the increase of one below comes from the reattach alone.
  const auto generation = s->hold_generation();
  f.clock->advance(540s);
  auto b = f.tab(s);
  EXPECT_EQ(s->hold_generation(), generation + 1);
  EXPECT_FALSE(f.deadline(s->id()));
  // 540 s + 120 s = 660 s, past the original 600 s deadline, so the old timer would have closed
  // the session if it still counted.
  f.clock->advance(120s);
  EXPECT_EQ(f.backend->closes, 0);
  EXPECT_NE(f.reg->find(s->id()), nullptr);
  EXPECT_EQ(f.reg->attachment(b->id()), b);
}

// Only a saved host's held session is told; one let go before its time is
// no longer held for its host.
TEST(SessionHold, DeadlinesAreToldForSavedHostsAndEndWithAnEarlyClose) {
  Fixture f;
  auto local = f.open(false);
  auto a = f.tab(local);
  local->set_held(true);
  f.reg->detach(local, a->id());
  EXPECT_TRUE(local->hold_armed());
  EXPECT_TRUE(f.told->empty());

  auto s = f.open();
  auto b = f.tab(s);
  s->set_held(true);
  f.reg->detach(s, b->id());
  ASSERT_TRUE(f.deadline(s->id()));
  s->set_held(false);
  f.reg->detach(s, std::nullopt);  // the hold let go: the session closes now
  EXPECT_TRUE(s->closing());
  EXPECT_FALSE(f.deadline(s->id()));
  f.clock->advance(600s);
  f.clock->run_due();
  // One close is the early one of s, the other the local session's hold running out at 600 s. A
  // count of 3 would mean that s was closed again by its old timer.
  EXPECT_EQ(f.backend->closes, 2);  // the local shell's own time is up too
  EXPECT_TRUE(f.told->empty());
}

TEST(SessionHold, SecondHoldStartsNoSecondTimer) {
  Fixture f;
  auto s = f.open();
  auto a = f.tab(s);
  s->set_held(true);
  f.reg->detach(s, a->id());
  const auto pending = f.clock->pending();
  const auto deadline = f.deadline(s->id());
  f.clock->advance(60s);
  f.reg->detach(s, std::nullopt);  // re-evaluation while held
  EXPECT_EQ(f.clock->pending(), pending);
  // The deadline stays the one set at the first detach, not 60 s later.
  EXPECT_EQ(f.deadline(s->id()), deadline);
}

TEST(SessionHold, OutstandingUseKeepsADetachedSession) {
  Fixture f;
  auto s = f.open();
  auto a = f.tab(s);
  auto use = f.reg->get(s->id());
  ASSERT_TRUE(use);
  f.reg->detach(s, a->id());
  f.clock->run_due();
  EXPECT_EQ(f.backend->closes, 0);
  EXPECT_TRUE(s->detached());
  // Nothing is detached again here: releasing the use is itself what lets the close go ahead.
  use->release();
  f.clock->run_due();
  EXPECT_EQ(f.backend->closes, 1);
}

TEST(SessionHold, DetachingAnUnknownIdReevaluates) {
  Fixture f;
  auto s = f.open();
  // The session never had an attachment, so the id removes nothing, yet the call still finds it
  // unattached and not held, and closes it.
  f.reg->detach(s, RecordId::make());
  f.clock->run_due();
  EXPECT_EQ(f.backend->closes, 1);
}

TEST(SessionHold, ClosingSessionRefusesAttachAndUse) {
  Fixture f;
  auto s = f.open();
  f.reg->detach(s, std::nullopt);
  // Built by hand because tab() expects its attach to succeed. The clock has not run since the
  // detach, so the refusal must already hold while the session is closing.
  auto a = std::make_shared<Attachment>(RecordId::make(), s, nullptr);
  auto r = f.reg->attach(s, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::cancelled);
  EXPECT_FALSE(f.reg->get(s->id()));
}

// A session named by text: only the canonical text of a version 7 identifier
// is taken; an unknown or closing session is not found.
TEST(SessionLookup, ByIdentifierText) {
  Fixture f;
  auto s = f.open();
  auto closing = f.open();
  f.reg->detach(closing, std::nullopt);
  ASSERT_TRUE(closing->closing());
  const std::string text = s->id().to_string();
  std::string upper = text;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string v4 = text;
  // In the 8-4-4-4-12 layout the version digit sits at index 8 + 1 + 4 + 1 = 14.
  v4[14] = '4';
  struct Case {
    std::string text;
    std::optional<ErrorCode> error;
  };
  // An empty error means the lookup must succeed. Malformed text gives invalid_input, while a
  // well-formed id gives not_found whether it is unknown or closing.
  const std::vector<Case> cases{
      {text, std::nullopt},
      {upper, ErrorCode::invalid_input},
      {v4, ErrorCode::invalid_input},
      {"", ErrorCode::invalid_input},
      {text + " ", ErrorCode::invalid_input},
      {RecordId::make().to_string(), ErrorCode::not_found},
      {closing->id().to_string(), ErrorCode::not_found},
  };
  for (const auto& c : cases) {
    auto r = f.reg->lookup_text(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->get(), s.get());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().code, *c.error) << c.text;
      EXPECT_EQ(r.error().key, "core." + std::string(code_text(*c.error))) << c.text;
    }
  }
}

TEST(SessionHold, RacingDetachesCloseOnce) {
  // Thread interleaving differs from run to run, so the race is repeated with a new fixture each
  // round.
  for (int round = 0; round < 200; ++round) {
    Fixture f;
    auto s = f.open();
    auto a = f.tab(s);
    auto b = f.tab(s);
    std::thread t1([&] { f.reg->detach(s, a->id()); });
    std::thread t2([&] { f.reg->detach(s, b->id()); });
    t1.join();
    t2.join();
    // Runs after both joins, so the clock is driven from this thread alone.
    f.clock->run_due();
    ASSERT_EQ(f.backend->closes, 1) << round;
    ASSERT_EQ(s->close_count(), 1u);
  }
}

TEST(SessionHold, CloseAllRefusesNewSessions) {
  Fixture f;
  auto s = f.open();
  auto a = f.tab(s);
  // The result hands back what was open, here one session and its one attachment; from then on
  // create fails with cancelled.
  auto taken = f.reg->close_all();
  EXPECT_EQ(taken.sessions.size(), 1u);
  EXPECT_EQ(taken.attachments.size(), 1u);
  auto again = f.reg->create({}, Instant(0));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::cancelled);
}

}  // namespace
}  // namespace korvane::core::session
