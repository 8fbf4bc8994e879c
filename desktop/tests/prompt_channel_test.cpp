// The prompt channel between the core's prompter and the UI thread, with a
// QCoreApplication and the real core runtime.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/runtime.h"
#include "desktop/bridge/launch_channels.h"
#include "desktop/bridge/prompt_channel.h"
#include "desktop/platform/notifications.h"
#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::bridge {
namespace {

using ::korvane::desktop::testing::pump_until;
using namespace std::chrono_literals;

// Records what the user prompt task shows; the test answers through `shown`.
struct Presenter final : PromptPresenter {
  // Keeps the request alive in `shown`, which holds the core's question open. A refused request is
  // not stored, so it is destroyed with the parameter and its asker is released without an answer.
  bool offer(PromptRequest request) override {
    // Sticky: one offer made off the UI thread leaves the flag false for the rest of the test.
    offered_on_ui = offered_on_ui && on_ui_thread();
    ++offers;
    if (refuse) return false;
    EXPECT_FALSE(shown.has_value()) << "two dialogs at once";
    shown.emplace(std::move(request));
    return true;
  }
  void dismiss_dialog() override {
    ++dismissed;
    shown.reset();
  }
  std::optional<PromptRequest> shown;
  int offers = 0;
  int dismissed = 0;
  bool refuse = false;
  bool offered_on_ui = true;
};

class PromptChannelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ::korvane::desktop::testing::ensure_core_application();
    init_ui_executor();
  }
  // Each test gets a fresh channel on the shared core runtime. The receiver sits in an optional so
  // that a test can either hand it to the prompt task or drop it to play a UI that has gone away.
  void SetUp() override {
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    runtime_ = *rt;
    auto ch = make_prompt_channel(runtime_);
    handler_ = ch.handler;
    receiver_.emplace(std::move(ch.receiver));
  }
  void TearDown() override {
    // Everything released: the askers finish, the handler goes, the task ends.
    p_.shown.reset();
    handler_.reset();
    receiver_.reset();
    // The task's coroutine uses `this` and `p_`, so it has to end before the fixture is destroyed.
    // Tests that never started it pass at once.
    EXPECT_TRUE(pump_until([&] { return !task_started_ || task_ended_; }));
  }


  // Shared by the test and the coroutine, so a late answer still has somewhere to go. `answer` is
  // a plain optional written on a core thread; `done` is set after it, so the test may read
  // `answer` only once it has seen `done` true.
  struct Asker {
    std::optional<Result<prompt::PromptAnswer>> answer;
    std::atomic<bool> asked_off_ui{false};
    std::atomic<bool> done{false};
  };
  // Asks on a core thread, as the core's connection code does.
  std::shared_ptr<Asker> ask(prompt::PromptRequest request) {
    auto a = std::make_shared<Asker>();
    prompt::Prompter prompter("web-1", std::nullopt, handler_);
    asio::co_spawn(
        runtime_->executor(),
        [a, prompter, request = std::move(request)]() mutable -> asio::awaitable<void> {
          // Set before the question is asked, so it also tells a test that the coroutine has
          // started running.
          a->asked_off_ui = !on_ui_thread();
          auto r = co_await prompter.ask(std::move(request));
          a->answer.emplace(std::move(r));
          a->done = true;
        },
        asio::detached);
    return a;
  }
  // Moves the receiver into the coroutine, so it can be called once per test, and only while
  // `receiver_` still holds its channel end. The task runs when the test pumps the UI thread,
  // which is why the two task flags need no atomics.
  Presenter& start_task() {
    task_started_ = true;
    asio::co_spawn(
        ui_executor(),
        [this, rx = std::move(*receiver_)]() mutable -> asio::awaitable<void> {
          co_await run_user_prompts(std::move(rx), p_);
          task_ended_ = true;
        },
        asio::detached);
    return p_;
  }
  // The key type and fingerprint are filler; the tests tell questions apart by host.
  static prompt::UnknownHostQuestion host_question(std::string host) { return {std::move(host), "ssh-ed25519", "SHA256:x"}; }

  async::CoreRuntime* runtime_ = nullptr;
  std::shared_ptr<UserPromptHandler> handler_;
  std::optional<PromptReceiver> receiver_;
  Presenter p_;
  bool task_started_ = false;
  bool task_ended_ = false;
};

TEST_F(PromptChannelTest, QuestionReachesTheUiThreadAndTheAnswerGoesBack) {
  Presenter& p = start_task();
  auto a = ask(host_question("db.example"));
  ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); }));
  EXPECT_TRUE(p.offered_on_ui);
  EXPECT_TRUE(a->asked_off_ui);
  auto* q = std::get_if<Asked<prompt::GatewayHostPrompt, std::uint8_t>>(&p.shown->question());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->prompt.question.host, "db.example");
  EXPECT_EQ(p.shown->header().title, "web-1");
  // The core counts as waiting until an answer is accepted. The mistyped answer below returns
  // false and leaves the question open for the right one.
  EXPECT_TRUE(p.shown->core_waiting());
  // An answer of another type does not fit this question.
  EXPECT_FALSE(p.shown->answer<bool>(true));
  EXPECT_TRUE(p.shown->answer<std::uint8_t>(std::uint8_t{2}));
  ASSERT_TRUE(pump_until([&] { return a->done.load(); }));
  ASSERT_TRUE(a->answer->has_value());
  EXPECT_EQ(std::get<prompt::Decision>(**a->answer).value, 2);
  // The answered question's dialog is closed.
  ASSERT_TRUE(pump_until([&] { return p.dismissed == 1; }));
  EXPECT_FALSE(p.shown.has_value());
}

TEST_F(PromptChannelTest, SecretAnswerAndUserDismissal) {
  Presenter& p = start_task();
  auto a = ask(prompt::SecretQuestion{1, std::nullopt, {}, 0, 1});
  ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); }));
  auto* q = std::get_if<Asked<prompt::SecretEntryPrompt, prompt::SecretReply>>(&p.shown->question());
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->prompt.save_offered);
  EXPECT_TRUE(p.shown->answer<prompt::SecretReply>(prompt::SecretReply{SecretString("hunter2"), true}));
  ASSERT_TRUE(pump_until([&] { return a->done.load(); }));
  ASSERT_TRUE(a->answer->has_value());
  auto& s = std::get<prompt::SecretAnswer>(**a->answer);
  EXPECT_EQ(s.secret.view(), "hunter2");
  EXPECT_TRUE(s.save);
  ASSERT_TRUE(pump_until([&] { return p.dismissed == 1; }));

  // Closing the dialog is the user's refusal.
  auto b = ask(host_question("h2"));
  ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); }));
  // Dismissing gives the asker an error, user_cancelled, and not an empty answer.
  EXPECT_TRUE(p.shown->dismiss());
  ASSERT_TRUE(pump_until([&] { return b->done.load(); }));
  ASSERT_FALSE(b->answer->has_value());
  EXPECT_EQ(b->answer->error().code, ErrorCode::user_cancelled);
}

TEST_F(PromptChannelTest, OneAtATimeInOrderAndTheRestWaits) {
  Presenter& p = start_task();
  // Four questions from one core-side thread, before the UI takes any.
  std::vector<async::OneShotReceiver<prompt::UiResult<std::uint8_t>>> replies;
  // Calls the handler directly, since a Prompter would wait for each reply before the next
  // question. The thread is joined before the UI is pumped, so confirm_unknown_host must not block
  // for room in the channel; if it did, the join would never return.
  std::thread asker([&] {
    for (int i = 0; i < 4; ++i) {
      auto [tx, rx] = async::make_oneshot<prompt::UiResult<std::uint8_t>>();
      prompt::GatewayHostPrompt gp;
      gp.header.id = "q" + std::to_string(i);
      gp.question = host_question("h" + std::to_string(i));
      handler_->confirm_unknown_host(std::move(gp), std::move(tx));
      replies.push_back(std::move(rx));
    }
  });
  asker.join();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); })) << i;
    // While question i is shown the later ones have not been offered, so the count is exactly i +
    // 1.
    EXPECT_EQ(p.offers, i + 1);
    EXPECT_EQ(std::get<0>(p.shown->question()).prompt.question.host, "h" + std::to_string(i));
    EXPECT_TRUE(p.shown->answer<std::uint8_t>(std::uint8_t(i)));
    // No pumping in between: the answer is in the reply channel as soon as answer() returns.
    auto got = replies[i].try_take();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, i);
    // Without this wait the next round would still find question i in `shown` and take it for the
    // next one.
    ASSERT_TRUE(pump_until([&] { return p.dismissed == i + 1; }));
  }
}

TEST_F(PromptChannelTest, UiGoneReleasesWaitingAndLaterQuestions) {
  // Nobody takes questions yet: the first waits in the channel, the second for room.
  auto a = ask(host_question("a"));
  auto b = ask(host_question("b"));
  // The predicate is never true, so this pumps for the full 100 ms and gives both questions time
  // to be answered wrongly.
  pump_until([] { return false; }, 100ms);
  EXPECT_FALSE(a->done.load());
  receiver_.reset();  // the UI side is gone
  auto c = ask(host_question("c"));
  for (auto& x : {a, b, c}) {
    ASSERT_TRUE(pump_until([&] { return x->done.load(); }));
    ASSERT_FALSE(x->answer->has_value());
    // A vanished UI is reported as internal, which keeps it apart from user_cancelled, the user's
    // own refusal. This holds for questions asked before and after the receiver went.
    EXPECT_EQ(x->answer->error().code, ErrorCode::internal);
  }
}

TEST_F(PromptChannelTest, RefusedQuestionIsReleasedUnanswered) {
  // Set before the task starts, so that the first offer already sees it.
  p_.refuse = true;
  Presenter& p = start_task();
  auto a = ask(host_question("a"));
  ASSERT_TRUE(pump_until([&] { return a->done.load(); }));
  EXPECT_EQ(p.offers, 1);
  EXPECT_EQ(a->answer->error().code, ErrorCode::internal);
}

TEST_F(PromptChannelTest, WithdrawnQuestionClosesItsDialogOrIsNeverShown) {
  Presenter& p = start_task();
  auto a = ask(host_question("a"));
  ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); }));
  // The Prompter chose the id, so the test reads it from the header of the shown request.
  handler_->prompt_withdrawn(p.shown->header().id);
  ASSERT_TRUE(pump_until([&] { return p.dismissed == 1; }));

  // Withdrawn while it still waits in the channel behind the shown one: never shown.
  auto b = ask(host_question("b"));
  ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); }));
  // This question is built by hand because the test must know its id before it is ever shown.
  auto [tx, rx] = async::make_oneshot<prompt::UiResult<std::uint8_t>>();
  prompt::GatewayHostPrompt gp;
  gp.header.id = "c-id";
  gp.question = host_question("c");
  handler_->confirm_unknown_host(std::move(gp), std::move(tx));
  // Arrives while "b" still occupies the dialog, so "c" has to be dropped when its turn comes. The
  // unknown id after it must have no effect.
  handler_->prompt_withdrawn("c-id");
  handler_->prompt_withdrawn("no-such-prompt");
  auto d = ask(host_question("d"));
  // The flag shows only that the coroutine for "d" has started; the short sleep then gives it time
  // to queue behind "c" before "b" is answered.
  ASSERT_TRUE(pump_until([&] { return d->asked_off_ui.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(p.shown->answer<std::uint8_t>(std::uint8_t{1}));
  ASSERT_TRUE(pump_until([&] { return p.dismissed == 2 && p.shown.has_value(); }));
  EXPECT_EQ(std::get<0>(p.shown->question()).prompt.question.host, "d");
  // The three offers are "a", "b" and "d".
  EXPECT_EQ(p.offers, 3);
}

TEST_F(PromptChannelTest, NoticeTakesNoAnswer) {
  Presenter& p = start_task();
  handler_->notice(prompt::NoticePrompt{prompt::PromptHeader{"n1", "web-1", {}, {}, {}, {}, {}, 0}, "Signed in"});
  ASSERT_TRUE(pump_until([&] { return p.shown.has_value(); }));
  EXPECT_EQ(std::get<prompt::NoticePrompt>(p.shown->question()).text, "Signed in");
  // A notice also keeps the core waiting, but it is ended by acknowledge() and carries no value
  // back.
  EXPECT_TRUE(p.shown->core_waiting());
  p.shown->acknowledge();
  ASSERT_TRUE(pump_until([&] { return p.dismissed == 1; }));
}

TEST_F(PromptChannelTest, LaunchChannelsHandOutTheEndsAndReleaseThemAtTheEnd) {
  auto channels = std::make_unique<LaunchChannels>(runtime_, i18n::Language::German);
  EXPECT_EQ(channels->notifier()->language(), i18n::Language::German);
  EXPECT_TRUE(channels->notifier()->submit(platform::NotificationRequest{}));
  auto a = std::make_shared<Asker>();
  prompt::Prompter prompter("web-1", std::nullopt, channels->prompt_ui());
  asio::co_spawn(
      runtime_->executor(),
      [a, prompter]() mutable -> asio::awaitable<void> {
        a->answer.emplace(co_await prompter.ask(host_question("x")));
        a->done = true;
      },
      asio::detached);
  {
    auto rx = channels->take_prompts();
    ASSERT_TRUE(rx.has_value());
    EXPECT_FALSE(channels->take_prompts().has_value());  // at most once
    // Taken but not served: the question waits.
    pump_until([] { return false; }, 50ms);
    EXPECT_FALSE(a->done.load());
  }  // the receiver taken and dropped: the UI side is gone
  // `channels` is still alive here, so dropping the receiver alone is what released the question.
  ASSERT_TRUE(pump_until([&] { return a->done.load(); }));
  EXPECT_EQ(a->answer->error().code, ErrorCode::internal);
  channels.reset();
  pump_until([] { return false; }, 50ms);  // the notifier loop sees its channel close
}

}  // namespace
}  // namespace korvane::desktop::bridge
