// The session's state cell and its forwarder: which changes are told, and
// that the close is told last.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <mutex>
#include <vector>

#include "common/async/watch.h"
#include "core/session/session.h"
#include "core/session/tests/manual_scheduler.h"

namespace korvane::core::session {
namespace {

// The last member is false in each value made here, so the table below varies just kind, detail
// and value.
StateValue v(ReconnectState kind, std::uint32_t detail = 0, std::uint64_t value = 0) {
  return {std::uint32_t(kind), detail, value, false};
}

// Which fields count depends on the kind: detail and value for Backoff, detail alone for
// Attempting, neither for NetworkWait. For Failed, 0x101 and 0x201 both have the low byte 1, so
// that step is not told.
TEST(SessionStateForward, ARealChangeIsOneTheReadersShow) {
  using S = ReconnectState;
  struct Case {
    StateValue last, now;
    bool told;
  };
  const Case cases[] = {
      {v(S::Connected), v(S::Connected), false},
      {v(S::Connected), v(S::Probing), true},
      {v(S::Connected, 3, 9), v(S::Connected, 4, 10), false},  // nothing else counts in a state of its own
      {v(S::Attempting, 1), v(S::Attempting, 2), true},
      {v(S::Attempting, 1, 5), v(S::Attempting, 1, 6), false},
      {v(S::Backoff, 1, 5), v(S::Backoff, 1, 6), true},
      {v(S::Backoff, 1, 5), v(S::Backoff, 2, 5), true},
      {v(S::Backoff, 1, 5), v(S::Backoff, 1, 5), false},
      {v(S::Backoff, 1, 5), v(S::Attempting, 1, 5), true},  // another kind of the same group
      {v(S::NetworkWait, 1, 5), v(S::NetworkWait, 2, 6), false},
      {v(S::NetworkWait), v(S::Connecting), true},
      {v(S::Failed, 1), v(S::Failed, 2), true},
      {v(S::Failed, 0x101), v(S::Failed, 0x201), false},  // only the reason's low byte
      {v(S::Failed, 1, 5), v(S::Failed, 1, 6), false},
      {v(S::Failed, 1), v(S::Stopped, 1), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state_changed(c.last, c.now), c.told)
        << c.last.kind << "/" << c.last.detail << "/" << c.last.value << " -> " << c.now.kind << "/" << c.now.detail
        << "/" << c.now.value;
}

// The health callback appends under the mutex; get() returns a copy, so a test can inspect it
// without holding the lock.
struct Heard {
  std::mutex mu;
  std::vector<StateValue> states;
  std::vector<StateValue> get() {
    std::lock_guard lock(mu);
    return states;
  }
};

// The callbacks keep a pointer to the fixture, so it must stay where it is. io is declared after
// reg and heard and is therefore destroyed before them.
struct Fixture {
  std::shared_ptr<testing::ManualScheduler> clock = std::make_shared<testing::ManualScheduler>();
  std::shared_ptr<SessionRegistry> reg = std::make_shared<SessionRegistry>(clock);
  Heard heard;
  asio::io_context io;
  bool ended = false;

  std::shared_ptr<Session> start() {
    auto s = *reg->create({}, Instant(0));
    // Captures the id, not the session: a shared pointer held by the registry's callback would
    // keep the session alive and break the expiry check below.
    reg->on_health([this, id = s->id()](const RecordId& from, const StateValue& state) {
      EXPECT_EQ(from, id);
      std::lock_guard lock(heard.mu);
      heard.states.push_back(state);
    });
    // co_spawn is given the lambda itself, not its awaitable, so the captures live as long as the
    // coroutine. It holds the session weakly.
    asio::co_spawn(
        io,
        [this, weak = std::weak_ptr<Session>(s)]() -> asio::awaitable<void> {
          co_await Session::forward_state(weak);
          ended = true;
        },
        asio::detached);
    // Runs the forwarder up to its first wait, so it is already listening when the test changes
    // the state.
    io.poll();
    return s;
  }
  void settle() {
    // An io_context that ran out of work is stopped, and poll() would then run nothing until a
    // restart.
    io.restart();
    io.poll();
  }
};

TEST(SessionStateForward, EachRealChangeOfTheReconnectStateIsToldAndTheCloseLast) {
  Fixture f;
  auto s = f.start();
  const auto now = Instant(std::chrono::seconds(1));
  // Settling after each event lets the forwarder see the states one by one; Connected, Probing,
  // Connected would otherwise be over before it ran.
  auto apply = [&](ReconnectEvent e, int jitter = 0) {
    s->with_policy([&](ReconnectPolicy& p) {
      p.handle(e, now, 1000, jitter);
      return 0;
    });
    s->health_changed();
    f.settle();
  };
  apply(ReconnectEvent::of(EventType::Connected));
  apply(ReconnectEvent::of(EventType::ProbeStart));
  apply(ReconnectEvent::of(EventType::ProbeOk));
  // The same state written again: nothing new to tell.
  s->health_changed();
  // Lets the forwarder run on the unchanged state, so a repeat told by mistake would make the
  // count below 5.
  f.settle();
  apply(ReconnectEvent::of(EventType::ConnectionLost));
  auto heard = f.heard.get();
  // Five calls of health_changed, four told. The assert also guards the indexing that follows.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].kind, std::uint32_t(ReconnectState::Connected));
  EXPECT_EQ(heard[1].kind, std::uint32_t(ReconnectState::Probing));
  EXPECT_EQ(heard[2].kind, std::uint32_t(ReconnectState::Connected));
  EXPECT_EQ(heard[3].kind, std::uint32_t(ReconnectState::Attempting));
  EXPECT_EQ(heard[3].detail, 1u);

  // Closing the session is the last thing told; the forwarder ends with it
  // and keeps nothing of the session alive.
  s->close();
  f.settle();
  heard = f.heard.get();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[4].kind, std::uint32_t(ReconnectState::Stopped));
  EXPECT_TRUE(heard[4].closed);
  EXPECT_TRUE(f.ended);
  // The registry and s are the owners to let go; if the pointer then has not expired, something
  // else still holds the session.
  f.reg->remove(s->id());
  std::weak_ptr<Session> weak = s;
  s.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(SessionStateForward, ASessionThatGoesWithoutACloseEndsItsForwarder) {
  Fixture f;
  auto s = f.start();
  // The forwarder does not run again until settle(), after s is reset. It then finds the session
  // gone and ends without telling a state; settling earlier would run it while s still held the
  // session.
  f.reg->close_all();
  s.reset();
  f.settle();
  EXPECT_TRUE(f.ended);
  EXPECT_TRUE(f.heard.get().empty());
}

}  // namespace
}  // namespace korvane::core::session
