// Event fan-out: bounded queues that drop their oldest notices and say so.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "term/binding/event_fanout.h"

namespace korvane::term {
namespace {

// Notices pushed into an EventFanout are queued for each subscriber, and a dispatcher is asked for
// a wake-up that delivers them. Here the dispatcher only stores its tasks, so a test decides when
// a turn runs and can look at the state in between. A full queue loses its oldest notices, and one
// notice carrying their number is delivered ahead of the rest.
struct Notice {
  int value = 0;
  uint32_t dropped = 0;
};

// A fake session: the dispatcher runs tasks only when told to.
struct FakeSession {
  std::deque<std::function<void()>> tasks;
  std::vector<Notice> got;
  // Captures this, so a session must stay where it is once its dispatcher is in use. Returning
  // true tells the fan-out that the wake-up was accepted.
  Dispatcher dispatch = [this](std::function<void()> t) {
    tasks.push_back(std::move(t));
    return true;
  };
  // Each task leaves the queue before it runs, because a turn may post its successor to the same
  // queue.
  void run_all() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
};

// The second function builds the notice that reports a loss; -1 sets it apart from real values.
// The session is held by reference and must outlive the subscriber.
std::shared_ptr<EventSubscriber<Notice>> subscriber(FakeSession& s) {
  return std::make_shared<EventSubscriber<Notice>>([&s](Notice n) { s.got.push_back(n); },
                                                   [](uint32_t n) { return Notice{-1, n}; });
}

TEST(Fanout, ThousandThirtyEventsDropTheOldestSix) {
  FakeSession s;
  EventFanout<Notice> f(s.dispatch);
  f.add(subscriber(s));
  for (int i = 0; i < 1030; ++i) f.push(Notice{i});
  EXPECT_EQ(s.tasks.size(), 1u);  // one wake-up until drained
  s.run_all();
  ASSERT_EQ(s.got.size(), 1025u);
  EXPECT_EQ(s.got[0].value, -1);
  EXPECT_EQ(s.got[0].dropped, 6u);
  // Values 0 to 5 were dropped to keep 1024, so after the loss notice at index 0, index 1 holds
  // value 6.
  for (size_t i = 1; i < s.got.size(); ++i) ASSERT_EQ(s.got[i].value, int(i) + 5);
}

TEST(Fanout, TurnsYieldAfterSixtyFour) {
  FakeSession s;
  EventFanout<Notice> f(s.dispatch);
  f.add(subscriber(s));
  for (int i = 0; i < 100; ++i) f.push(Notice{i});
  // Runs a single turn by hand, since run_all() would also run the follow-up that delivers the
  // remaining 36.
  auto t = std::move(s.tasks.front());
  s.tasks.pop_front();
  t();
  EXPECT_EQ(s.got.size(), 64u);
  EXPECT_EQ(s.tasks.size(), 1u);
  s.run_all();
  EXPECT_EQ(s.got.size(), 100u);
}

TEST(Fanout, ClosedSubscribersAreRemovedAndDropTheirQueue) {
  FakeSession s;
  EventFanout<Notice> f(s.dispatch);
  auto a = subscriber(s);
  f.add(a);
  f.push(Notice{1});
  // The wake-up is already posted when the subscriber closes; it still runs but must deliver
  // nothing.
  a->close();
  s.run_all();
  EXPECT_TRUE(s.got.empty());
  f.push(Notice{2});
  EXPECT_EQ(f.size(), 0u);
}

TEST(Fanout, AFailedWakeUpIsRetriedByTheNextNotice) {
  FakeSession s;
  bool refuse = true;
  EventFanout<Notice> f([&](std::function<void()> t) {
    if (refuse) return false;
    s.tasks.push_back(std::move(t));
    return true;
  });
  f.add(subscriber(s));
  f.push(Notice{1});
  refuse = false;
  // Asks for a wake-up again, and that one turn delivers the first notice too.
  f.push(Notice{2});
  s.run_all();
  ASSERT_EQ(s.got.size(), 2u);
}

}  // namespace
}  // namespace korvane::term
