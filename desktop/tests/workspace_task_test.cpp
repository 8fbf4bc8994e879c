// Window tasks on the real core runtime, change feeds and the change pump.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <QCoreApplication>


#include "common/async/runtime.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/core_fixture.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/hosts/change_feed.h"
#include "desktop/workspace/frame/window_task.h"
#include "desktop/workspace/menus/menu_bar.h"

namespace korvane::desktop::workspace {
namespace {

using ::korvane::desktop::testing::pump_until;
using namespace std::chrono_literals;
using bridge::CoreBridge;
using bridge::CoreState;

// The bodies use the fixture's ws_ and bridge_. Some tests destroy ws_ halfway to play a closed
// window, so nothing after that point may dereference it unless the test has built a new one
// first.
class WindowTasks : public testing::CoreFixture {};

// Three ways for work to end go through one set of checks: a value, a returned error and an
// exception. The thrown one must arrive as an ordinary error result with the key core.internal, so
// a continuation never needs its own try block.
TEST_F(WindowTasks, OutcomesReachTheContinuationOnceOnTheMainThread) {
  struct Row {
    const char* name;
    std::function<asio::awaitable<Result<int>>()> work;
    std::optional<int> value;
    // Compared only when value is empty; the "ok" row leaves it blank.
    std::string key;
  };
  const std::vector<Row> rows = {
      {"ok", []() -> asio::awaitable<Result<int>> { co_return 7; }, 7, ""},
      {"error", []() -> asio::awaitable<Result<int>> { co_return fail_core(ErrorCode::timeout); }, {}, "core.timeout"},
      {"throw", []() -> asio::awaitable<Result<int>> {
         throw std::runtime_error("boom");
         // Never reached, but it is the co_return that makes this lambda a coroutine. Without it
         // the throw would leave the plain call instead of being raised when the awaitable runs.
         co_return 0;
       }, {}, "core.internal"},
  };
  for (auto& r : rows) {
    int runs = 0;
    bool on_main = false;
    std::optional<Result<int>> got;
    run_core_action(*ws_, *bridge_, [work = r.work](std::shared_ptr<CoreState>, Cancel) { return work(); },
                    [&](Workspace& w, Result<int> res) {
                      ++runs;
                      on_main = bridge::on_ui_thread();
                      EXPECT_EQ(w.wait_count(), 0u);  // ended by the task, before the continuation
                      got = std::move(res);
                    });
    // Checked before anything pumps the main thread: the wait is taken inside run_core_action
    // itself, not when the work starts running.
    EXPECT_EQ(ws_->wait_count(), 1u) << r.name;
    // An ASSERT, not an EXPECT: the lines below dereference got, which stays empty until the
    // continuation has run.
    ASSERT_TRUE(pump_until([&] { return runs > 0; })) << r.name;
    EXPECT_EQ(runs, 1) << r.name;
    EXPECT_TRUE(on_main) << r.name;
    // The first star opens the optional, the second the Result in it.
    if (r.value) EXPECT_EQ(**got, *r.value) << r.name;
    else EXPECT_EQ(got->error().key, r.key) << r.name;
    EXPECT_EQ(ws_->wait_count(), 0u) << r.name;
    EXPECT_FALSE(ws_->wait_shown()) << r.name;
  }
}

// Work that ends with the cancelled error while its window is alive is delivered like any other
// error. Only a window that is gone or hidden, or a dropped scope, keeps a continuation from
// running.
TEST_F(WindowTasks, CancelledWorkReachesTheContinuation) {
  std::optional<Result<int>> got;
  run_core_action(*ws_, *bridge_,
                  [](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> {
                    co_return fail_core(ErrorCode::cancelled);
                  },
                  [&](Workspace&, Result<int> r) { got = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return got.has_value(); }));
  EXPECT_EQ(got->error().key, "core.cancelled");
}

// Two overlapping actions each hold one wait: 2 after both start, 1 when the fast one ends, 0 when
// the slow one ends. The counts are taken inside the continuations, where an action's own wait is
// already off, hence {1, 0}.
TEST_F(WindowTasks, TwoActionsGoTwoOneZero) {
  std::vector<std::uint64_t> counts;
  auto gate = std::make_shared<std::atomic<bool>>(false);
  // The loop sleeps without a co_await, so it keeps its runtime thread until the gate opens. The
  // fast action can finish meanwhile only on another thread, so this test needs a runtime with
  // more than one.
  auto slow = [gate](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> {
    while (!gate->load()) std::this_thread::sleep_for(1ms);
    co_return 1;
  };
  auto fast = [](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> { co_return 2; };
  run_core_action(*ws_, *bridge_, slow, [&](Workspace& w, Result<int>) { counts.push_back(w.wait_count()); });
  run_core_action(*ws_, *bridge_, fast, [&](Workspace& w, Result<int>) { counts.push_back(w.wait_count()); });
  EXPECT_EQ(ws_->wait_count(), 2u);
  ASSERT_TRUE(pump_until([&] { return counts.size() == 1; }));
  EXPECT_EQ(ws_->wait_count(), 1u);  // the slow one still holds the layer
  gate->store(true);
  ASSERT_TRUE(pump_until([&] { return counts.size() == 2; }));
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 0}));
}

// Destroying the window with work still out must do three things: free the continuation's captures
// at once, fire the work's cancel token, and leave the continuation unrun.
TEST_F(WindowTasks, DeletedWorkspaceRunsNothingAndFreesItsCaptures) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto seen_cancel = std::make_shared<std::atomic<bool>>(false);
  auto capture = std::make_shared<int>(5);
  // The strong pointer is moved into the continuation below, so that closure holds the last
  // reference. Once weak expires, the closure is known to be destroyed.
  std::weak_ptr<int> weak = capture;
  bool ran = false;
  run_core_action(*ws_, *bridge_,
                  [gate, seen_cancel](std::shared_ptr<CoreState>, Cancel c) -> asio::awaitable<Result<int>> {
                    while (!gate->load()) std::this_thread::sleep_for(1ms);
                    // Read only after the gate opens, and the gate opens after ws_.reset(), so a
                    // token fired by the window's end is seen here without a race.
                    seen_cancel->store(c.is_cancelled());
                    co_return 1;
                  },
                  [&ran, capture = std::move(capture)](Workspace&, Result<int>) { ran = true; });
  ws_.reset();
  // No pumping comes before this and the work is still looping, so the captures must go within
  // reset() itself and not when the work returns.
  EXPECT_TRUE(weak.expired());
  gate->store(true);
  pump_until([&] { return seen_cancel->load(); });
  EXPECT_TRUE(seen_cancel->load());
  EXPECT_FALSE(ran);
}

// A workspace that is alive but in no window skips the continuation, yet its wait must still end,
// or the layer would stay up for good.
TEST_F(WindowTasks, NoWindowStillEndsTheWait) {
  bool ran = false;
  ws_->set_in_window(false);
  run_core_action(*ws_, *bridge_, [](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> { co_return 1; },
                  [&](Workspace&, Result<int>) { ran = true; });
  // Polls the pending count because the continuation is expected not to run, so there is no flag
  // to wait for.
  ASSERT_TRUE(pump_until([&] { return ws_->pending_tasks() == 0; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(ws_->wait_count(), 0u);
}

TEST_F(WindowTasks, BackgroundTaskTakesNoWait) {
  bool ran = false;
  // ran takes the result of the comparison, not plain true: a wait count other than zero in the
  // continuation would leave it false and show up as a timeout below.
  spawn_in_window(*ws_, *bridge_, [](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> { co_return 1; },
                  [&](Workspace& w, Result<int>) { ran = w.wait_count() == 0; }, TaskWait::none);
  EXPECT_EQ(ws_->wait_count(), 0u);
  ASSERT_TRUE(pump_until([&] { return ran; }));
}

TEST_F(WindowTasks, ActionClearsTheLastErrorAndTheMenu) {
  ws_->set_error_text("old");
  ws_->menu_bar().toggle();
  bool ran = false;
  run_core_action(*ws_, *bridge_, [](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> { co_return 1; },
                  [&](Workspace&, Result<int>) { ran = true; });
  // Both are checked before the pump runs, so they are cleared when the action starts, whatever
  // its outcome turns out to be.
  EXPECT_FALSE(ws_->error_text());
  EXPECT_FALSE(ws_->menu_open());
  ASSERT_TRUE(pump_until([&] { return ran; }));
}

// A page's action whose backend answers: the wait ends before the page's
// continuation, and a question held back meanwhile gets the slot only after
// it; a window gone first hears nothing.
TEST_F(WindowTasks, APagesAnswerEndsTheWaitBeforeItsContinuationAndTheHeldQuestionAfter) {
  // The test plays the backend: the start function hands over its answer callback, and calling it
  // later is the backend's reply. Nothing is pumped here, so start, answer and continuation all
  // run within the calls themselves.
  std::function<void(Result<int>)> answer;
  bool slot_free_in_continuation = false;
  // Starts at a count the test never reaches, so a continuation that did not run fails the check
  // for 0 below.
  std::uint64_t waits_in_continuation = 9;
  ws_->run_core_action<Result<int>>([&](auto a) { answer = std::move(a); },
                                    [&](Result<int> r) {
                                      waits_in_continuation = ws_->wait_count();
                                      slot_free_in_continuation = !ws_->dialog().has_value() && r && *r == 3;
                                    });
  EXPECT_EQ(ws_->wait_count(), 1u);
  ModalDialog held;
  held.kind = DialogKind::Ordinary;
  held.title = "held back";
  held.session_id = "a session's";
  // True means the question was taken, not that it is shown; the next check finds the slot still
  // empty.
  ASSERT_TRUE(ws_->offer_prompt(std::move(held), true));
  EXPECT_FALSE(ws_->dialog());  // waits behind the wait
  answer(3);
  EXPECT_EQ(waits_in_continuation, 0u);
  EXPECT_TRUE(slot_free_in_continuation);
  ASSERT_TRUE(ws_->dialog());
  EXPECT_EQ(ws_->dialog()->title, "held back");
  EXPECT_EQ(ws_->pending_tasks(), 0u);

  bool ran = false;
  ws_->run_core_action<Result<int>>([&](auto a) { answer = std::move(a); }, [&](Result<int>) { ran = true; });
  ws_.reset();
  answer(1);  // the window is gone: dropped unseen
  EXPECT_FALSE(ran);
}

// A page that stays alive while another is shown gives up its actions when
// it is left: their waits end, their continuations never run and the calls
// they held go; an action of the window outside it keeps its wait, and a
// question held back waits for that one.
TEST_F(WindowTasks, LeavingAPageDropsItsActionsAndTheirWaits) {
  // Stands for one page. Actions started with scope.get() belong to it; those started without it
  // belong to the window alone.
  auto scope = std::make_unique<TaskScope>(*ws_);
  std::vector<std::function<void(Result<int>)>> answers;
  std::vector<std::weak_ptr<void>> calls;
  int ran = 0;
  // Returns the call's handle and keeps only a weak pointer to it, so the task is the one holding
  // the call alive. An expired entry in calls therefore means the task let go of it.
  auto start = [&](auto a) {
    answers.push_back(std::move(a));
    auto call = std::make_shared<int>(0);
    calls.push_back(call);
    return std::shared_ptr<void>(call);
  };
  ws_->run_core_action<Result<int>>(start, [&](Result<int>) { ++ran; }, scope.get());
  ws_->run_core_action<Result<int>>(start, [&](Result<int>) { ++ran; }, scope.get());
  // TaskWait::none: this one counts as a pending task but adds no wait, and leaving the page must
  // drop it all the same.
  ws_->spawn_in_window<Result<int>>(start, [&](Result<int>) { ++ran; }, TaskWait::none, scope.get());
  bool outside_ran = false;
  ws_->run_core_action<Result<int>>(start, [&](Result<int>) { outside_ran = true; });
  // Answered while it starts: no call is left to hold, and it is not the page's to drop.
  ws_->run_core_action<Result<int>>(
      [&](auto a) {
        // Answers before the handle is returned, so the continuation has already run when
        // run_core_action comes back. It adds an entry to calls but none to answers.
        a(Result<int>(1));
        auto call = std::make_shared<int>(0);
        calls.push_back(call);
        return std::shared_ptr<void>(call);
      },
      [&](Result<int>) { ++ran; }, scope.get());
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(calls.back().expired());
  // Two page actions and the outside one. The background task took no wait, and the action
  // answered at once has already ended its own.
  EXPECT_EQ(ws_->wait_count(), 3u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(calls[i].expired()) << i;
  ModalDialog held;
  held.kind = DialogKind::Ordinary;
  held.title = "held back";
  held.session_id = "a session's";
  ASSERT_TRUE(ws_->offer_prompt(std::move(held), true));

  scope->drop();
  // Down from 3 to 1: the page's two waits are gone and the outside action's remains. The pending
  // count falls to 1 as well, since the background task went with them.
  EXPECT_EQ(ws_->wait_count(), 1u);
  EXPECT_EQ(ws_->pending_tasks(), 1u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(calls[i].expired()) << i;
  EXPECT_FALSE(calls[3].expired());
  EXPECT_FALSE(ws_->dialog()) << "a wait is left: the question still waits";
  // A late answer of a dropped action reaches nobody.
  answers[0](Result<int>(2));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ws_->wait_count(), 1u);

  // Index 3 is the outside action: 0 and 1 are the page's actions and 2 its background task. Its
  // answer ends the last wait, which lets the held question take the slot.
  answers[3](Result<int>(3));
  EXPECT_TRUE(outside_ran);
  EXPECT_EQ(ws_->wait_count(), 0u);
  ASSERT_TRUE(ws_->dialog());
  EXPECT_EQ(ws_->dialog()->title, "held back");
  // The page comes back and goes again, with an action still out: its end drops it too.
  ws_->run_core_action<Result<int>>(start, [&](Result<int>) { ++ran; }, scope.get());
  EXPECT_EQ(ws_->wait_count(), 1u);
  scope.reset();
  EXPECT_EQ(ws_->wait_count(), 0u);
  EXPECT_TRUE(calls.back().expired());
  EXPECT_EQ(ran, 1);
}

// A call that must not be cut short runs to its end when the window goes
// first; its cancel token never fires and its answer reaches nobody. The
// ordinary call of the same shape is cancelled.
TEST_F(WindowTasks, ACallRunToItsEndOutlivesTheWindowUncancelled) {
  struct Row {
    TaskCall call;
    bool cancelled;
  };
  for (const Row row : {Row{TaskCall::to_its_end, false}, Row{TaskCall::cancelled, true}}) {
    // Each row destroys its window, so each needs a new one.
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(),
                                      korvane::desktop::ui::workspace_pages);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // 0 means the work has not ended yet, which lets one atomic serve both as the signal to wait
    // for and as the outcome.
    auto ended = std::make_shared<std::atomic<int>>(0);  // 1 uncancelled, 2 cancelled
    bool ran = false;
    run_core_action(*ws_, *bridge_,
                    [gate, ended](std::shared_ptr<CoreState>, Cancel c) -> asio::awaitable<Result<int>> {
                      while (!gate->load()) std::this_thread::sleep_for(1ms);
                      ended->store(c.is_cancelled() ? 2 : 1);
                      co_return 1;
                    },
                    [&](Workspace&, Result<int>) { ran = true; }, row.call);
    EXPECT_EQ(ws_->wait_count(), 1u);
    // The window goes while the work is still held at the gate, so the token is read strictly
    // after the window's end.
    ws_.reset();
    gate->store(true);
    ASSERT_TRUE(pump_until([&] { return ended->load() != 0; }));
    EXPECT_EQ(ended->load(), row.cancelled ? 2 : 1);
    (void)pump_until([] { return false; }, 50ms);
    // Means something only because of the 50 ms of pumping just before: a wrongly delivered answer
    // would have had its turn on the main thread by now.
    EXPECT_FALSE(ran);
  }
}

// Signals raised before the pump gets its turn are folded into one callback with false: three
// signals, one entry. close() then brings a further callback with true.
TEST_F(WindowTasks, PumpFoldsSignals) {
  std::vector<bool> seen;
  ChangePump pump([&](bool closed) { seen.push_back(closed); });
  pump.signal();
  pump.signal();
  pump.signal();
  ASSERT_TRUE(pump_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, (std::vector<bool>{false}));
  pump.close();
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  EXPECT_TRUE(seen.back());
}

}  // namespace
}  // namespace korvane::desktop::workspace
