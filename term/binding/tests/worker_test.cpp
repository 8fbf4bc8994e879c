// The worker's life and the requests with reply: answers wait as long as the
// worker needs, a dropped request says so, and no worker thread is left
// behind once its terminal is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "term/binding/tests/binding_support.h"
#include "testsupport/testsupport.h"

namespace korvane::term {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

size_t threads_now() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Worker, ASlowAnswerIsNotLost) {
  Rig r(20, 4);
  r.feed("ready");
  r.sync();
  r.sink->hold(true);
  r.feed("\x1b[5n");  // the worker stalls in the reply's write
  std::promise<Terminal::ScreenAnswer> screen;
  std::promise<Terminal::Answer> link;
  r.t().read_screen([&](Terminal::ScreenAnswer a) { screen.set_value(std::move(a)); });
  r.t().link_at(0, 0, [&](Terminal::Answer a) { link.set_value(std::move(a)); });
  auto screen_f = screen.get_future();
  auto link_f = link.get_future();
  // Well past any quarter-second limit: still waiting, not given up.
  EXPECT_EQ(screen_f.wait_for(600ms), std::future_status::timeout);
  r.sink->hold(false);
  ASSERT_EQ(screen_f.wait_for(5s), std::future_status::ready);
  const auto a = screen_f.get();
  EXPECT_EQ(a.status, TermStatus::done);
  ASSERT_TRUE(a.screen);
  EXPECT_EQ(a.screen->text.substr(0, 5), "ready");
  ASSERT_EQ(link_f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(link_f.get().status, TermStatus::done);
}

TEST(Worker, RequestsTheTerminalDropsAnswerClosed) {
  Rig r;
  r.sink->hold(true);
  r.feed("\x1b[5n");
  std::this_thread::sleep_for(20ms);
  std::promise<Terminal::Answer> queued;
  r.t().copy_selection([&](Terminal::Answer a) { queued.set_value(std::move(a)); });
  r.t().close();
  auto f = queued.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get().status, TermStatus::closed);
  // Refused at once once closed, without waiting for anyone.
  EXPECT_EQ(r.t().copy_selection().status, TermStatus::closed);
  r.sink->hold(false);
}

// The session's side of a terminal: drops its handle from inside one of the
// terminal's own event deliveries, as a session going away does.
class DroppingEvents : public TerminalEventSink {
public:
  std::mutex mu;
  std::optional<Terminal> held;
  std::atomic<bool> dropped{false};
  void on_terminal_event(TerminalEvent e) override {
    if (!std::holds_alternative<event::Bell>(e)) return;
    std::optional<Terminal> last;
    {
      std::lock_guard l(mu);
      last = std::move(held);
      held.reset();
    }
    last.reset();  // the last handle goes here, on the worker
    dropped = true;
  }
};

TEST(Worker, NoWorkerThreadOutlivesItsTerminal) {
  const size_t before = threads_now();
  {
    Rig a, b;
    a.feed("one");
    b.feed("two");
    a.sync();
    b.sync();
    EXPECT_EQ(threads_now(), before + 2);
  }
  EXPECT_EQ(threads_now(), before);

  // The last handle let go on the worker's own thread: joined by the next join.
  auto events = std::make_shared<DroppingEvents>();
  {
    TerminalConfig c;
    c.events = events;
    auto t = Terminal::start(std::move(c));
    ASSERT_TRUE(t);
    std::lock_guard l(events->mu);
    events->held.emplace(std::move(*t));
    ASSERT_EQ(events->held->feed_blocking("\a"), TermStatus::done);
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return events->dropped.load(); }, 5s));
  join_ended_workers();
  EXPECT_EQ(threads_now(), before);
}

}  // namespace
}  // namespace korvane::term
