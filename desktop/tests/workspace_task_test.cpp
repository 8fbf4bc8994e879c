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

class WindowTasks : public testing::CoreFixture {};

TEST_F(WindowTasks, OutcomesReachTheContinuationOnceOnTheMainThread) {
  struct Row {
    const char* name;
    std::function<asio::awaitable<Result<int>>()> work;
    std::optional<int> value;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"ok", []() -> asio::awaitable<Result<int>> { co_return 7; }, 7, ""},
      {"error", []() -> asio::awaitable<Result<int>> { co_return fail_core(ErrorCode::timeout); }, {}, "core.timeout"},
      {"throw", []() -> asio::awaitable<Result<int>> {
         throw std::runtime_error("boom");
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
    EXPECT_EQ(ws_->wait_count(), 1u) << r.name;
    ASSERT_TRUE(pump_until([&] { return runs > 0; })) << r.name;
    EXPECT_EQ(runs, 1) << r.name;
    EXPECT_TRUE(on_main) << r.name;
    if (r.value) EXPECT_EQ(**got, *r.value) << r.name;
    else EXPECT_EQ(got->error().key, r.key) << r.name;
    EXPECT_EQ(ws_->wait_count(), 0u) << r.name;
    EXPECT_FALSE(ws_->wait_shown()) << r.name;
  }
}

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

TEST_F(WindowTasks, TwoActionsGoTwoOneZero) {
  std::vector<std::uint64_t> counts;
  auto gate = std::make_shared<std::atomic<bool>>(false);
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

TEST_F(WindowTasks, DeletedWorkspaceRunsNothingAndFreesItsCaptures) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto seen_cancel = std::make_shared<std::atomic<bool>>(false);
  auto capture = std::make_shared<int>(5);
  std::weak_ptr<int> weak = capture;
  bool ran = false;
  run_core_action(*ws_, *bridge_,
                  [gate, seen_cancel](std::shared_ptr<CoreState>, Cancel c) -> asio::awaitable<Result<int>> {
                    while (!gate->load()) std::this_thread::sleep_for(1ms);
                    seen_cancel->store(c.is_cancelled());
                    co_return 1;
                  },
                  [&ran, capture = std::move(capture)](Workspace&, Result<int>) { ran = true; });
  ws_.reset();
  EXPECT_TRUE(weak.expired());
  gate->store(true);
  pump_until([&] { return seen_cancel->load(); });
  EXPECT_TRUE(seen_cancel->load());
  EXPECT_FALSE(ran);
}

TEST_F(WindowTasks, NoWindowStillEndsTheWait) {
  bool ran = false;
  ws_->set_in_window(false);
  run_core_action(*ws_, *bridge_, [](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> { co_return 1; },
                  [&](Workspace&, Result<int>) { ran = true; });
  ASSERT_TRUE(pump_until([&] { return ws_->pending_tasks() == 0; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(ws_->wait_count(), 0u);
}

TEST_F(WindowTasks, BackgroundTaskTakesNoWait) {
  bool ran = false;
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
  EXPECT_FALSE(ws_->error_text());
  EXPECT_FALSE(ws_->menu_open());
  ASSERT_TRUE(pump_until([&] { return ran; }));
}

// A page's action whose backend answers: the wait ends before the page's
// continuation, and a question held back meanwhile gets the slot only after
// it; a window gone first hears nothing.
TEST_F(WindowTasks, APagesAnswerEndsTheWaitBeforeItsContinuationAndTheHeldQuestionAfter) {
  std::function<void(Result<int>)> answer;
  bool slot_free_in_continuation = false;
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
