/*
 * Tests how a Prompter turns typed questions into calls on a PromptUi and the replies into answers
 * or errors. FakeUi plays the desktop: each question is recorded as a slot number and a header,
 * then answered according to `mode`, usually from a new thread. The helper ask() runs the
 * coroutine on the shared runtime and blocks the test until the result is there. A test therefore
 * sets mode, secret or decision first, asks, and only then reads what the fake recorded.
 */
#include "core/prompt.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "common/async/timeout.h"

namespace korvane::prompt {
namespace {

using namespace std::chrono_literals;

// The first three send a reply: a value, a refusal, or a closed UI. `drop` destroys the reply
// handle without sending, and `hold` parks the answer in `held` until the test runs it.
enum class Mode { answer, no_answer, closed, drop, hold };

// A UI that answers from its own thread, the way the desktop's would.
class FakeUi : public PromptUi {
public:
  Mode mode = Mode::answer;
  std::string secret = "s3cret";
  bool save = true;
  std::uint8_t decision = 1;

  // Guards what the UI calls record. After ask() has returned an answer, tests read slots and
  // headers without it, because recording is finished before the answering thread starts.
  std::mutex m;
  std::vector<int> slots;
  std::vector<PromptHeader> headers;
  std::optional<SecretEntryPrompt> last_secret;
  std::optional<ConfirmPrompt> last_confirm;
  std::optional<DevicePrompt> last_device;
  std::function<void()> held;  // answers later, when the test says so

  // The answering threads use `this`, so they must end before the members are destroyed.
  ~FakeUi() override {
    for (auto& t : threads) t.join();
  }

  // The number given to record() is this fake's own slot for the method, 0 to 9;
  // KindsReachTheirSlots compares against it.
  void confirm_unknown_host(GatewayHostPrompt p, Reply<std::uint8_t> r) override { record(0, p.header); answer(std::move(r), decision); }
  void confirm_changed_host(GatewayChoicePrompt p, Reply<std::uint8_t> r) override { record(1, p.header); answer(std::move(r), decision); }
  void enter_secret(SecretEntryPrompt p, Reply<SecretReply> r) override {
    // Recording comes before answering: the reply wakes the test, which reads these fields at
    // once.
    record(2, p.header);
    { std::lock_guard l(m); last_secret = p; }
    answer_with(std::move(r), [this] { return SecretReply{SecretString(secret), save}; });
  }
  void enter_passphrase(PassphrasePrompt p, Reply<SecretReply> r) override {
    record(3, p.header);
    answer_with(std::move(r), [this] { return SecretReply{SecretString(secret), save}; });
  }
  void keyboard_interactive(KeyboardPrompt p, Reply<std::vector<SecretString>> r) override {
    record(4, p.header);
    // The count is copied out because `p` is gone by the time the answering thread runs. Two
    // prompts give "r0" and "r1".
    auto n = p.prompts.size();
    answer_with(std::move(r), [n] {
      std::vector<SecretString> v;
      for (std::size_t i = 0; i < n; ++i) v.emplace_back("r" + std::to_string(i));
      return v;
    });
  }
  void confirm(ConfirmPrompt p, Reply<std::uint8_t> r) override {
    record(5, p.header);
    { std::lock_guard l(m); last_confirm = p; }
    answer(std::move(r), decision);
  }
  void enter_pin(PinPrompt p, Reply<PinReply> r) override {
    record(6, p.header);
    answer_with(std::move(r), [this] { return PinReply{SecretString(secret)}; });
  }
  void device_request(DevicePrompt p, Reply<std::uint8_t> r) override {
    record(7, p.header);
    { std::lock_guard l(m); last_device = p; }
    answer(std::move(r), decision);
  }
  // A notice carries no Reply, so it is recorded and nothing is sent back.
  void notice(NoticePrompt p) override { record(8, p.header); }
  // In answer mode this says yes whatever `decision` holds.
  void ask_host(HostPrompt p, Reply<bool> r) override { record(9, p.header); answer(std::move(r), true); }
  void prompt_withdrawn(std::string id) override {
    std::lock_guard l(m);
    withdrawn.push_back(std::move(id));
  }
  std::vector<std::string> withdrawn;

private:
  std::vector<std::thread> threads;
  void record(int slot, const PromptHeader& h) {
    std::lock_guard l(m);
    slots.push_back(slot);
    headers.push_back(h);
  }
  template <class T>
  void answer(Reply<T> r, T v) {
    answer_with(std::move(r), [v] { return v; });
  }
  template <class T, class F>
  void answer_with(Reply<T> r, F make) {
    // std::function needs a callable that can be copied. Through the shared pointer, a copy of
    // `held` still reaches the one Reply.
    auto shared = std::make_shared<Reply<T>>(std::move(r));
    auto act = [this, shared, make]() mutable {
      switch (mode) {
        case Mode::answer: shared->send(UiResult<T>(make())); break;
        case Mode::no_answer: shared->send(std::unexpected(PromptFailure::no_answer)); break;
        case Mode::closed: shared->send(std::unexpected(PromptFailure::closed)); break;
        // Assigning an empty Reply destroys the real one unanswered, as a UI that vanished would.
        // `hold` does not get this far, since it returns below before any thread starts.
        case Mode::drop: case Mode::hold: *shared = Reply<T>(); break;
      }
    };
    if (mode == Mode::hold) {
      std::lock_guard l(m);
      // Some `make` functions read `secret` and `save` through `this`, so `held` has to be called
      // while the fake is alive.
      held = [shared, make]() mutable { shared->send(UiResult<T>(make())); };
      return;
    }
    threads.emplace_back(std::move(act));
  }
};

async::CoreRuntime& rt() { return **async::core_runtime(); }

Result<PromptAnswer> ask(Prompter& p, PromptRequest req, std::optional<Route> route = std::nullopt) {
  auto fut = asio::co_spawn(rt().executor(), p.ask_routed(std::move(route), std::move(req)), asio::use_future);
  // A question that is never answered ends the whole test program after 20 seconds instead of
  // hanging it.
  if (fut.wait_for(20s) != std::future_status::ready) std::abort();
  return fut.get();
}

struct PromptBroker : ::testing::Test {
  // Declared before `prompter`, whose initialiser uses it. Each test gets a fresh pair.
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  Prompter prompter{"target-host", std::string("second line"), ui};
};

TEST_F(PromptBroker, KindZeroNeverCallsTheUi) {
  auto r = ask(prompter, NoQuestion{});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*r));
  EXPECT_TRUE(ui->slots.empty());
}

// Each request must cause exactly one UI call, on the slot in its row. SubjectQuestion appears
// twice because its last flag chooses between PIN entry (6) and a plain confirmation (5).
TEST_F(PromptBroker, KindsReachTheirSlots) {
  const std::pair<PromptRequest, int> rows[] = {
      {PinQuestion{"pin", std::string("ctx"), 3, true}, 6},
      {DeviceQuestion{{1, 2}, std::nullopt, true, false}, 7},
      {KeyUseQuestion{{KeySource::file, ""}, {"t"}}, 5},
      {TimedKeyUseQuestion{{KeySource::named, "work"}, {"t"}}, 5},
      {SubjectQuestion{"subject", {}, true}, 6},
      {SubjectQuestion{"subject", {}, false}, 5},
      {UserQuestion{std::string("c"), {"a", "b", "c", "d"}}, 5},
      {UnknownHostQuestion{"h", "ssh-ed25519", "SHA256:x"}, 0},
      {ChangedHostQuestion{"h", "k", {"old"}}, 1},
      {HostQuestion{"h"}, 9},
      {SecretQuestion{1, std::nullopt, {"h", "u"}, 1, 0}, 2},
      {PassphraseQuestion{"key", 2}, 3},
      {KeyboardQuestion{"", std::nullopt, {}, {{"Code:", false}}, 0}, 4},
  };
  for (const auto& [req, slot] : rows) {
    ui->slots.clear();
    // ask() consumes the request and the rows are const, so a copy is sent.
    PromptRequest copy = req;
    auto r = ask(prompter, std::move(copy));
    ASSERT_TRUE(r) << slot << " " << r.error().key;
    ASSERT_EQ(ui->slots, std::vector<int>{slot}) << "kind " << req.index();
  }
}

// The question does not carry these values itself: a timed key use is sub-kind 1 with 900 seconds,
// an untimed one sub-kind 2, a user question 0.
TEST_F(PromptBroker, ConfirmationFieldsFixedByTheBroker) {
  ASSERT_TRUE(ask(prompter, TimedKeyUseQuestion{{KeySource::named, "work"}, {}}));
  EXPECT_EQ(ui->last_confirm->sub_kind, 1u);
  EXPECT_EQ(ui->last_confirm->key_source, "work");
  EXPECT_TRUE(ui->last_confirm->named_key);
  EXPECT_EQ(ui->last_confirm->seconds, 900u);
  // For a file key the name passed along is dropped and the source reads "file".
  ASSERT_TRUE(ask(prompter, KeyUseQuestion{{KeySource::file, "ignored"}, {}}));
  EXPECT_EQ(ui->last_confirm->sub_kind, 2u);
  EXPECT_EQ(ui->last_confirm->key_source, "file");
  EXPECT_FALSE(ui->last_confirm->named_key);
  ASSERT_TRUE(ask(prompter, UserQuestion{std::string("first"), {"x"}}));
  EXPECT_EQ(ui->last_confirm->sub_kind, 0u);
  EXPECT_EQ(ui->last_confirm->header.context, "first");
  ASSERT_TRUE(ask(prompter, DeviceQuestion{{}, std::string("c"), false, true}));
  EXPECT_TRUE(ui->last_device->has_context);
  ASSERT_TRUE(ask(prompter, DeviceQuestion{{}, std::nullopt, false, true}));
  EXPECT_FALSE(ui->last_device->has_context);
}

TEST_F(PromptBroker, KeyboardInteractivePasswordPromptBecomesASecretEntry) {
  // The match ignores case, knows the German word and accepts text around it.
  for (const char* text : {"Password: ", "PASSWORT:", "Your pAsSwOrD please"}) {
    ui->slots.clear();
    auto r = ask(prompter, KeyboardQuestion{"", std::string("ctx"), {}, {{text, false}}, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(ui->slots, std::vector<int>{2}) << text;
    EXPECT_EQ(ui->last_secret->secret_kind, 1u);
    EXPECT_TRUE(ui->last_secret->save_offered);
    auto& a = std::get<KeyboardAnswer>(*r);
    // The one secret typed is returned as the only response, so the caller still gets the keyboard
    // answer it asked for, now with the save choice.
    ASSERT_EQ(a.responses.size(), 1u);
    EXPECT_EQ(a.responses[0].view(), "s3cret");
    EXPECT_TRUE(a.save);
  }
  // Three near misses stay with the keyboard dialog: the prompt's flag is set, the text asks for a
  // token, or there is a second prompt beside the password.
  for (auto req : {KeyboardQuestion{"", {}, {}, {{"Password:", true}}, 0},
                   KeyboardQuestion{"", {}, {}, {{"Token:", false}}, 0},
                   KeyboardQuestion{"", {}, {}, {{"Password:", false}, {"Token:", false}}, 0}}) {
    ui->slots.clear();
    auto r = ask(prompter, req);
    ASSERT_TRUE(r);
    EXPECT_EQ(ui->slots, std::vector<int>{4});
    EXPECT_EQ(std::get<KeyboardAnswer>(*r).responses.size(), req.prompts.size());
  }
  EXPECT_FALSE(is_password_prompt("password", true));
}

// The fake replies with save = true throughout. With a last field of 0 that wish is discarded;
// with 2 it is kept, and the prompt shows save_needs_recovery in place of save_offered.
TEST_F(PromptBroker, SaveIsHonouredOnlyWhenOffered) {
  auto r = ask(prompter, SecretQuestion{1, std::nullopt, {}, 0, 0});
  ASSERT_TRUE(r);
  EXPECT_FALSE(std::get<SecretAnswer>(*r).save);
  EXPECT_FALSE(ui->last_secret->save_offered);
  EXPECT_FALSE(ui->last_secret->save_needs_recovery);
  r = ask(prompter, SecretQuestion{7, std::nullopt, {}, 0, 2});
  EXPECT_TRUE(std::get<SecretAnswer>(*r).save);
  EXPECT_EQ(ui->last_secret->secret_kind, 7u);
  EXPECT_TRUE(ui->last_secret->save_needs_recovery);
  EXPECT_FALSE(ui->last_secret->save_offered);
  EXPECT_EQ(std::get<SecretAnswer>(*r).secret.view(), "s3cret");
}

// A refusal becomes core.user_cancelled, while a closed UI and a dropped reply both become
// core.internal. The keyboard request here takes the secret-entry path, so that conversion must
// pass errors on too.
TEST_F(PromptBroker, RefusalIsTheUsersAndAVanishedUiIsInternal) {
  const std::pair<Mode, const char*> rows[] = {
      {Mode::no_answer, "core.user_cancelled"}, {Mode::closed, "core.internal"}, {Mode::drop, "core.internal"}};
  for (auto [mode, key] : rows) {
    ui->mode = mode;
    for (PromptRequest req : {PromptRequest(SecretQuestion{}), PromptRequest(UnknownHostQuestion{}),
                              PromptRequest(KeyboardQuestion{"", {}, {}, {{"Password:", false}}, 0})}) {
      auto r = ask(prompter, std::move(req));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().key, key);
    }
  }
}

TEST_F(PromptBroker, HeadersNameTheJumpHostAndGetFreshIds) {
  auto jump_id = RecordId::make();
  // Holds the hop names, then name and id pairs, then the index of the hop that is asking.
  Route route{{"jump", "target"}, {{"jump", jump_id}, {"target", RecordId::make()}}, 0};
  ASSERT_TRUE(ask(prompter, UnknownHostQuestion{}, route));
  // At index 1, the last hop, the title is the prompter's own "target-host" and not the route's
  // "target"; the context names the hop before it, "jump".
  route.index = 1;
  ASSERT_TRUE(ask(prompter, UnknownHostQuestion{}, route));
  route.index = 5;
  ASSERT_TRUE(ask(prompter, UnknownHostQuestion{}, route));
  ASSERT_TRUE(ask(prompter, UnknownHostQuestion{}));
  auto& h = ui->headers;
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].title, "jump");
  EXPECT_EQ(h[0].detail, jump_id.to_string());
  EXPECT_EQ(h[0].context, std::nullopt) << "index 0 has no gateway";
  EXPECT_EQ(h[0].route, (std::vector<std::string>{"jump", "target"}));
  EXPECT_EQ(h[1].title, "target-host");
  EXPECT_EQ(h[1].detail, "second line");
  EXPECT_EQ(h[1].context, "jump");
  EXPECT_EQ(h[1].route_index, 1u);
  EXPECT_EQ(h[2].title, "target-host") << "an index outside the route changes nothing";
  EXPECT_EQ(h[2].context, std::nullopt);
  EXPECT_TRUE(h[3].route.empty());
  EXPECT_EQ(h[3].route_index, 0u);
  // The ids are fresh for each question, even when the same question is asked again.
  for (auto& x : h) EXPECT_TRUE(RecordId::parse(x.id)) << x.id;
  EXPECT_NE(h[0].id, h[1].id);
  EXPECT_FALSE(h[0].extra_a || h[0].extra_b);
  EXPECT_EQ(gateway_name(nullptr), std::nullopt);
}

TEST_F(PromptBroker, DroppedAskLeavesALateAnswerWithNobody) {
  ui->mode = Mode::hold;
  // The fake never replies, so the 20 ms limit ends the wait and destroys the asking coroutine's
  // interest in the answer.
  auto r = [&] {
    auto fut = asio::co_spawn(rt().executor(),
                              async::with_timeout(prompter.ask(SecretQuestion{}), 20ms), asio::use_future);
    return fut.get();
  }();
  EXPECT_FALSE(r.has_value()) << "the caller gave up first";
  std::function<void()> late;
  {
    std::lock_guard l(ui->m);
    // Copied under the lock because the UI call that sets `held` runs on another thread; it is
    // then called with the lock released.
    late = ui->held;
  }
  ASSERT_TRUE(late);
  late();  // the answer finds nobody waiting; nothing breaks
}

// Withdrawal belongs to the expired case alone. A refusal is also a reply, so there is nothing
// left on screen to take away.
TEST_F(PromptBroker, AQuestionNobodyWaitsForIsWithdrawnFromTheUi) {
  struct Case {
    std::string name;
    Mode mode;
    bool expires;    // the asker gives up before any answer
    bool withdrawn;  // the UI is told to take the question away
  };
  const std::vector<Case> cases{
      {"ran out", Mode::hold, true, true},
      {"answered", Mode::answer, false, false},
      {"closed by the user", Mode::no_answer, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeUi>();
    fake->mode = c.mode;
    Prompter p{"target-host", std::nullopt, fake};
    for (PromptRequest req :
         {PromptRequest(SecretQuestion{}), PromptRequest(UnknownHostQuestion{"h", "ssh-ed25519", "SHA256:x"})}) {
      auto fut = asio::co_spawn(rt().executor(), async::with_timeout(p.ask(std::move(req)), c.expires ? 50ms : 10s),
                                asio::use_future);
      ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
      // The outer result tells only whether time ran out. The user's refusal is an error inside
      // it, so has_value() is true for that case as well.
      EXPECT_EQ(!fut.get().has_value(), c.expires);
    }
    // The withdrawn ids must equal the header ids, in the order the two questions were asked.
    std::lock_guard l(fake->m);
    ASSERT_EQ(fake->headers.size(), 2u);
    if (c.withdrawn)
      EXPECT_EQ(fake->withdrawn, (std::vector<std::string>{fake->headers[0].id, fake->headers[1].id}));
    else
      EXPECT_TRUE(fake->withdrawn.empty());
  }
}

}  // namespace
}  // namespace korvane::prompt
