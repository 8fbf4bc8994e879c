// The core's questions as dialogs: a scripted core-side caller asks through the
// broker, the dialog model shows the question and answers it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "desktop/tests/core_application.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/prompts/prompt_dialog.h"
#include "testsupport/memory_scan.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace {
namespace {
using bridge::Asked;
namespace p = prompt;

// The desktop side of the broker, reduced to a queue the test takes from.
class CapturingUi final : public p::PromptUi {
public:
  // Pairs a prompt with its reply channel as the matching alternative of UiQuestion. The overrides
  // below differ only in these two types, except notice(), which has no reply to carry.
  template <class P, class A>
  void put(P prompt, p::Reply<A> reply) {
    push(bridge::UiQuestion(Asked<P, A>{std::move(prompt), std::move(reply)}));
  }
  void confirm_unknown_host(p::GatewayHostPrompt q, p::Reply<std::uint8_t> r) override { put(std::move(q), std::move(r)); }
  void confirm_changed_host(p::GatewayChoicePrompt q, p::Reply<std::uint8_t> r) override { put(std::move(q), std::move(r)); }
  void enter_secret(p::SecretEntryPrompt q, p::Reply<p::SecretReply> r) override { put(std::move(q), std::move(r)); }
  void enter_passphrase(p::PassphrasePrompt q, p::Reply<p::SecretReply> r) override { put(std::move(q), std::move(r)); }
  void keyboard_interactive(p::KeyboardPrompt q, p::Reply<std::vector<SecretString>> r) override {
    put(std::move(q), std::move(r));
  }
  void confirm(p::ConfirmPrompt q, p::Reply<std::uint8_t> r) override { put(std::move(q), std::move(r)); }
  void enter_pin(p::PinPrompt q, p::Reply<p::PinReply> r) override { put(std::move(q), std::move(r)); }
  void device_request(p::DevicePrompt q, p::Reply<std::uint8_t> r) override { put(std::move(q), std::move(r)); }
  void notice(p::NoticePrompt q) override { push(bridge::UiQuestion(std::move(q))); }
  void ask_host(p::HostPrompt q, p::Reply<bool> r) override { put(std::move(q), std::move(r)); }

  // Blocks the test thread until a core thread has pushed a question. The predicate also covers a
  // push that came before the wait.
  bridge::PromptRequest take() {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return !q_.empty(); });
    // After ten seconds without a question there is no request to return, and front() on an empty
    // deque is undefined, so the test program stops here.
    if (q_.empty()) std::abort();
    auto r = std::move(q_.front());
    q_.pop_front();
    return r;
  }

private:
  void push(bridge::UiQuestion q) {
    std::lock_guard l(m_);
    // Each request gets an event of its own. This class keeps no handle to it, so nothing here can
    // signal it later.
    q_.emplace_back(std::move(q), async::Event::make());
    cv_.notify_all();
  }
  // Guards `q_`, which core threads fill and the test thread empties.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<bridge::PromptRequest> q_;
};

// The usual course of a test is ask(), dialog(), an action on the dialog, then get() on the
// future. get() blocks until the dialog has answered or been cancelled, so calling it earlier
// would hang.
struct PromptDialogs : ::testing::Test {
  // Declared before `prompter`, whose initializer uses it. The name "db.example" given there is
  // the one that turns up in the dialogs' titles and texts.
  std::shared_ptr<CapturingUi> ui = std::make_shared<CapturingUi>();
  p::Prompter prompter{"db.example", std::nullopt, ui};

  // Returns at once with a future; the question itself reaches the test through `ui`.
  std::future<Result<p::PromptAnswer>> ask(p::PromptRequest req) {
    auto rt = async::core_runtime();
    EXPECT_TRUE(rt);
    // The broker call runs on the core, as a connection would make it.
    auto call = [](p::Prompter pr, p::PromptRequest rq) -> asio::awaitable<Result<p::PromptAnswer>> {
      co_return co_await pr.ask(std::move(rq));
    };
    // The lambda captures nothing and takes its data as parameters, which are kept in the
    // coroutine frame. The lambda object is gone when ask() returns, so captures would dangle
    // while the coroutine still runs.
    return asio::co_spawn((*rt)->executor(), call(prompter, std::move(req)), asio::use_future);
  }
  // Takes the oldest waiting question, so with several asks the dialogs come in the order in which
  // the questions were pushed.
  std::unique_ptr<PromptDialog> dialog() { return PromptDialog::open(ui->take(), i18n::Language::English); }
};

TEST_F(PromptDialogs, ServerTextsAreShownSafelyLineByLine) {
  p::KeyboardQuestion q;
  q.name = "Bank\u202E\x1b[31mlogin";
  q.server_texts = {"Line one\nLine <b>two</b>\r\n  "};
  // Each prompt is a label and its echo flag; the flags come back in the same order from
  // field_echo().
  q.prompts = {{"Code\u202Egnp.exe:", false}, {"Name\n(visible)", true}, {"Token:", false}};
  auto answer = ask(std::move(q));
  auto d = dialog();
  EXPECT_EQ(d->kind(), "keyboard-interactive");
  const QStringList lines = d->server_lines();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], QString("Bank\\u{202e}\\u{1b}[31mlogin"));
  EXPECT_EQ(lines[1], QString("Line one"));
  EXPECT_EQ(lines[2], QString("Line <b>two</b>"));  // markup stays text: the view draws PlainText
  // Runs over every string that came from the server, plus the title. The bound 0x20 also catches
  // a carriage return left over from the "\r\n" in the server text.
  for (const auto& s : lines + d->field_labels() + QStringList{d->title()})
    for (QChar c : s) EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x202E) << s.toStdString();
  EXPECT_EQ(d->field_labels()[0], QString("Code\\u{202e}gnp.exe:"));
  // A line break inside a label is escaped and does not start a new row, unlike one in the server
  // text, which splits it into lines.
  EXPECT_EQ(d->field_labels()[1], QString("Name\\u{a}(visible)"));
  EXPECT_EQ(d->field_echo(), (QVariantList{false, true, false}));
  EXPECT_FALSE(d->server_label().isEmpty());

  std::vector<SecretString> texts;
  texts.emplace_back("123456");
  texts.emplace_back("");  // an empty answer is still an answer here
  texts.emplace_back("t");
  d->submit_texts(std::move(texts));
  auto r = answer.get();
  ASSERT_TRUE(r);
  auto& kbd = std::get<p::KeyboardAnswer>(*r);
  // There must be one response for each prompt, in the prompts' order, with the empty one
  // included.
  ASSERT_EQ(kbd.responses.size(), 3u);
  EXPECT_EQ(kbd.responses[0].view(), "123456");
}

TEST_F(PromptDialogs, BlankServerTextShowsNoServerRowButTheHint) {
  p::KeyboardQuestion q;
  q.name = "   ";
  // Both the name and the text are only white space, so no row and no label for the server's words
  // may appear.
  q.server_texts = {"\n \n"};
  auto answer = ask(std::move(q));
  auto d = dialog();
  EXPECT_TRUE(d->server_lines().isEmpty());
  EXPECT_TRUE(d->server_label().isEmpty());
  EXPECT_FALSE(d->hint().isEmpty());
  EXPECT_TRUE(d->field_labels().isEmpty());
  // With no prompts there are no fields, and an empty list is the complete answer.
  d->submit_texts({});
  EXPECT_TRUE(answer.get());
}

// Buttons 0-3 never answer with a secret: Cancel is a refusal, and a submit
// without text is not sent as an attempt.
TEST_F(PromptDialogs, CancelAndEmptySubmitNeverSendASecret) {
  // The flag tells whether submitting one empty text already answers the question or leaves the
  // dialog open.
  struct Case {
    p::PromptRequest request;
    bool empty_submit_answers;
  };
  std::vector<Case> cases;
  cases.push_back({p::SecretQuestion{1, std::nullopt, {}, 1, 1}, false});
  cases.push_back({p::PassphraseQuestion{"id_ed25519", 1}, false});
  cases.push_back({p::PinQuestion{"YubiKey", std::nullopt, 0, false}, false});
  cases.push_back({p::PinQuestion{"YubiKey", std::nullopt, 0, true}, true});  // "no PIN" allowed
  for (auto& c : cases) {
    // The index names the question's type; both PIN cases therefore show the same number.
    SCOPED_TRACE(c.request.index());
    auto answer = ask(std::move(c.request));
    auto d = dialog();
    std::vector<SecretString> none;
    none.emplace_back("");
    d->submit_texts(std::move(none));
    EXPECT_EQ(d->answered(), c.empty_submit_answers);
    if (c.empty_submit_answers) {
      auto r = answer.get();
      ASSERT_TRUE(r);
      // "No PIN" is a successful reply whose optional is empty, not a PIN of length zero.
      EXPECT_FALSE(std::get<p::PinReply>(*r).pin.has_value());
      continue;
    }
    // The ignored empty submit has left the question open, so Cancel can still answer it, and the
    // caller gets user_cancelled.
    d->press(0);  // Cancel
    EXPECT_TRUE(d->answered());
    auto r = answer.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
  }
}

// A new TPM key's PIN: the rule, the PIN field, Cancel first and then Create.
TEST_F(PromptDialogs, ANewTpmKeysPinIsAskedWithItsRule) {
  // The purpose `create` together with the kind `tpm` selects this dialog; the same question type
  // without them gives the plain "pin" dialog.
  auto answer = ask(p::PinQuestion{"build key", std::nullopt, 0, false, p::DevicePurpose::create, p::PinKind::tpm});
  auto d = dialog();
  EXPECT_EQ(d->kind(), "tpm-new-pin");
  EXPECT_EQ(d->title(), "New PIN for the TPM key");
  EXPECT_EQ(d->paragraphs(), QStringList{"Use 4 to 32 characters for the PIN."});
  EXPECT_EQ(d->field_labels(), QStringList{"PIN"});
  // Each button is a map with its text and role, listed in the order in which it is drawn.
  const auto buttons = d->buttons();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0].toMap()["text"].toString(), "Cancel");
  EXPECT_EQ(buttons[1].toMap()["text"].toString(), "Create key");
  EXPECT_EQ(buttons[1].toMap()["role"].toInt(), int(ButtonRole::submit));
  d->press(0);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
}

// A TPM key's PIN, at sign-in or for a new key, must be 4 to 32 bytes:
// anything else stays in the dialog with the rule shown; a security key's PIN
// has no such rule.
TEST_F(PromptDialogs, TheTpmPinLengthRuleKeepsAWrongPinBack) {
  struct Case {
    const char* pin;
    bool sent;
  };
  // The cases sit on both sides of each limit: 3 and 4 bytes, 32 and 33 bytes. The last one is
  // only two characters long but has 2 * 3 = 6 bytes, so it is sent.
  const Case cases[] = {
      {"123", false}, {"1234", true}, {"", false},
      {"12345678901234567890123456789012", true}, {"123456789012345678901234567890123", false},
      // Counted in bytes: eleven three-byte characters are 33.
      {"€€€€€€€€€€€", false},
      {"€€", true},
  };
  // Builds the questions anew for each PIN, because ask() moves them out of the vector.
  const auto questions = [] {
    return std::vector<std::pair<p::PromptRequest, QString>>{
        {p::SubjectQuestion{"ops@db.example", {}, true}, "tpm-pin"},
        {p::PinQuestion{"new key", std::nullopt, 0, false, p::DevicePurpose::create, p::PinKind::tpm}, "tpm-new-pin"}};
  };
  for (const auto& c : cases) {
    for (auto& [question, kind] : questions()) {
      SCOPED_TRACE(c.pin);
      SCOPED_TRACE(kind.toStdString());
      auto answer = ask(std::move(question));
      auto d = dialog();
      EXPECT_EQ(d->kind(), kind);
      EXPECT_EQ(d->field_labels().size(), 1);
      std::vector<SecretString> t;
      t.emplace_back(c.pin);
      d->submit_texts(std::move(t));
      // A PIN that breaks the rule leaves the question unanswered, so the core never sees it.
      EXPECT_EQ(d->answered(), c.sent);
      if (c.sent) {
        auto r = answer.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(std::get<p::PinReply>(*r).pin->view(), c.pin);
        EXPECT_TRUE(d->error().isEmpty());
        continue;
      }
      EXPECT_EQ(d->error().toStdString(), i18n::tr(i18n::Language::English, "dialog.tpm.pin_length"));
      // The question is still open after the rejected PIN. Without this cancel, get() on the next
      // line would block.
      d->cancel();
      EXPECT_EQ(answer.get().error().code, ErrorCode::user_cancelled);
    }
  }
  // Through the view's field: a refused PIN stays typed, so it can be corrected.
  desktop::testing::ensure_core_application();
  auto answer = ask(p::SubjectQuestion{"ops@db.example", {}, true});
  auto d = dialog();
  CredentialField f;
  // From here on submit() takes its text from the field, where submit_texts() was handed it
  // directly.
  d->attach_field(0, &f);
  f.insert_text(std::string_view("12"));
  d->submit();
  EXPECT_FALSE(d->answered());
  // The two characters are still in the field after the rejected submit, so typing "34" completes
  // them to "1234".
  EXPECT_EQ(f.length(), 2);
  f.insert_text(std::string_view("34"));
  d->submit();
  ASSERT_TRUE(d->answered());
  EXPECT_EQ(std::get<p::PinReply>(*answer.get()).pin->view(), "1234");
  // Once the PIN has been accepted, the field no longer holds it.
  EXPECT_EQ(f.length(), 0);
  // A security key's short PIN goes to the key, which judges it.
  auto sk = ask(p::PinQuestion{"YubiKey", std::nullopt, 0, false});
  auto skd = dialog();
  EXPECT_EQ(skd->kind(), "pin");
  std::vector<SecretString> t;
  t.emplace_back("12");
  skd->submit_texts(std::move(t));
  // Two bytes would break the TPM rule, yet this dialog sends them.
  EXPECT_TRUE(skd->answered());
  EXPECT_EQ(std::get<p::PinReply>(*sk.get()).pin->view(), "12");
}

TEST_F(PromptDialogs, PasswordAnswerCarriesTheSaveChoiceOnlyWhenOffered) {
  // Only offer 1 lets the user choose. With offer 2, save_offer() reports 2, but the tick set
  // below does not hold and the answer says not to save.
  for (std::uint8_t offer : {0, 1, 2}) {
    SCOPED_TRACE(int(offer));
    auto answer = ask(p::SecretQuestion{1, std::nullopt, {}, 1, offer});
    auto d = dialog();
    EXPECT_EQ(d->kind(), "password");
    // For the three values tried, this is the offer itself.
    EXPECT_EQ(d->save_offer(), offer == 1 ? 1 : offer == 2 ? 2 : 0);
    d->set_save_password(true);
    EXPECT_EQ(d->save_password(), offer == 1);
    std::vector<SecretString> t;
    t.emplace_back("hunter2");
    d->submit_texts(std::move(t));
    auto r = answer.get();
    ASSERT_TRUE(r);
    auto& s = std::get<p::SecretAnswer>(*r);
    EXPECT_EQ(s.secret.view(), "hunter2");
    // The caller gets the user's choice, and with 0 or 2 it gets false although the test tried to
    // set it.
    EXPECT_EQ(s.save, offer == 1);
  }
}

// The title names the account when there is one; from the second attempt on
// the question says the one before was wrong, with the count.
TEST_F(PromptDialogs, PasswordTitleAndWrongAttemptLine) {
  struct Row {
    std::optional<std::string> user;
    std::uint8_t attempt, max;
    std::string title;
    QStringList paragraphs;
  };
  const QString body = "The password is sent encrypted to the server only.";
  // Attempt 1 adds no line, since nothing has failed yet, and attempt 2 of 3 adds "Wrong password.
  // Attempt 2 of 3."
  const std::vector<Row> rows = {
      {"ops", 1, 3, "Password for ops@db.example", {body}},
      {std::nullopt, 1, 3, "Password for db.example", {body}},
      {"ops", 2, 3, "Password for ops@db.example", {body, "Wrong password. Attempt 2 of 3."}},
      {std::nullopt, 3, 3, "Password for db.example", {body, "Wrong password. Attempt 3 of 3."}},
      {"ops", 0, 0, "Password for ops@db.example", {body}},  // not counted
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title + " " + std::to_string(r.attempt));
    p::SecretQuestion q;
    q.attempt = r.attempt;
    q.max_attempts = r.max;
    q.user = r.user;
    auto answer = ask(std::move(q));
    auto d = dialog();
    EXPECT_EQ(d->title().toStdString(), r.title);
    EXPECT_EQ(d->paragraphs(), r.paragraphs);
    d->cancel();
    EXPECT_FALSE(answer.get());
  }
  // A keyboard-interactive round that asks only a password is the same question.
  p::KeyboardQuestion k;
  // One hidden prompt with this label is enough for the dialog to become the "password" kind, with
  // the same title and attempt line as above, although the question came as a keyboard-interactive
  // one.
  k.prompts.push_back({"Password: ", false});
  k.user = "ops";
  k.attempt = 2;
  k.max_attempts = 3;
  auto answer = ask(std::move(k));
  auto d = dialog();
  EXPECT_EQ(d->kind(), "password");
  EXPECT_EQ(d->title().toStdString(), "Password for ops@db.example");
  EXPECT_EQ(d->paragraphs(), (QStringList{body, "Wrong password. Attempt 2 of 3."}));
  d->cancel();
  EXPECT_FALSE(answer.get());
}

// A security key's PIN and touch questions, by what they are for: the body,
// the tries left after a wrong PIN, and the plug-in notice's bare title.
TEST_F(PromptDialogs, SecurityKeyQuestionsSayWhatTheyAreFor) {
  using P = p::DevicePurpose;
  const QString secret = "The PIN is passed only to the security key and is not stored anywhere.";
  // A negative `number` means that a wrong PIN was given, and its size is the tries left: -1 gives
  // "1 try left" and -7 gives "7 tries left". The positive numbers in the table add no text.
  struct PinRow {
    P purpose;
    std::int32_t number;
    QStringList paragraphs;
  };
  // Reading resident keys has a sentence of its own about the PIN not being stored; the other two
  // purposes share `secret` after their opening words.
  const std::vector<PinRow> pins = {
      {P::sign_in, 1, {"For signing in to db.example. " + secret}},
      {P::create, 1, {"For creating the key. " + secret}},
      {P::resident, 2, {"For reading the keys stored on the security key. The PIN is not stored anywhere."}},
      {P::create, -1, {"For creating the key. " + secret, "Wrong PIN. 1 try left before the key locks."}},
      {P::sign_in, -7, {"For signing in to db.example. " + secret, "Wrong PIN. 7 tries left before the key locks."}},
  };
  for (const auto& r : pins) {
    SCOPED_TRACE(r.number);
    // A name from the device is shown made safe.
    p::PinQuestion q{"Yubi\nKey", std::nullopt, r.number, false, r.purpose};
    auto answer = ask(std::move(q));
    auto d = dialog();
    EXPECT_EQ(d->kind(), "pin");
    EXPECT_EQ(d->title().toStdString(), "PIN for Yubi\\u{a}Key");
    EXPECT_EQ(d->paragraphs(), r.paragraphs);
    EXPECT_EQ(d->field_labels(), QStringList{"PIN"});
    d->cancel();
    EXPECT_FALSE(answer.get());
  }
  // With `plug_in` set, the dialog asks for the key to be inserted and shows no paragraphs, not
  // even the timeout text.
  struct TouchRow {
    P purpose;
    bool plug_in;
    std::string title;
    QStringList paragraphs;
  };
  const QString late = "The security key was not touched in time.";
  const std::vector<TouchRow> touches = {
      {P::sign_in, false, "Touch your security key", {"Touch your security key to sign in to db.example.", late}},
      {P::create, false, "Touch your security key", {"Touch your security key to create the key.", late}},
      {P::resident, false, "Touch your security key", {late}},
      {P::sign_in, true, "Insert your security key", {}},
  };
  for (const auto& r : touches) {
    SCOPED_TRACE(r.title);
    // The third field is true only for a sign-in, and the purpose itself is passed last.
    p::DeviceQuestion q{{0}, std::nullopt, r.purpose == P::sign_in, r.plug_in, r.purpose};
    auto answer = ask(std::move(q));
    auto d = dialog();
    EXPECT_EQ(d->kind(), "device");
    EXPECT_EQ(d->title().toStdString(), r.title);
    EXPECT_EQ(d->paragraphs(), r.paragraphs);
    EXPECT_TRUE(d->field_labels().isEmpty());
    // There is nothing to type or confirm in this dialog; the touch happens on the device, so the
    // only button gives up.
    const auto buttons = d->buttons();
    ASSERT_EQ(buttons.size(), 1);  // only Cancel
    EXPECT_EQ(buttons[0].toMap()["text"].toString(), "Cancel");
    d->cancel();
    EXPECT_FALSE(answer.get());
  }
}

// Whether a stored key may sign a sign-in: "Sign in to user@host", the key's
// name and fingerprint below (made safe), Deny and Allow; another question of
// the same slot keeps its texts as they are.
TEST_F(PromptDialogs, AKeysSignInIsAskedForItsTarget) {
  // With `key_login` set, the texts are read by position: host, user, key name, fingerprint.
  // Without it they are shown as plain paragraphs.
  struct Row {
    std::vector<std::string> texts;
    bool key_login;
    QStringList paragraphs;
  };
  // An empty user drops the "user@" part, and an empty fingerprint drops its paragraph, so the
  // second row yields two paragraphs from four texts.
  const std::vector<Row> rows = {
      {{"db.example:2222", "ops", "laptop\nkey", "SHA256:abc"}, true,
       {"Sign in to ops@db.example:2222", "laptop\\u{a}key", "SHA256:abc"}},
      {{"db.example", "", "laptop", ""}, true, {"Sign in to db.example", "laptop"}},
      {{"first", "second"}, false, {"first", "second"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.texts.front());
    p::UserQuestion q{std::nullopt, r.texts, r.key_login};
    auto answer = ask(std::move(q));
    auto d = dialog();
    EXPECT_EQ(d->kind(), "confirm");
    EXPECT_EQ(d->title().toStdString(), "Allow use of your key?");
    EXPECT_EQ(d->paragraphs(), r.paragraphs);
    QStringList labels;
    // Collected in drawing order, so the comparison also fixes Deny as the first button.
    for (const auto& b : d->buttons()) labels << b.toMap()["text"].toString();
    EXPECT_EQ(labels, (QStringList{"Deny", "Allow"}));
    d->cancel();
    EXPECT_FALSE(answer.get());
  }
}

// An agent signature: a program here names itself, the key and what the
// signature is for; a program on a forwarding host gets the target row and,
// for a sign-in, the "don't ask again" box, whose tick answers "remember".
TEST_F(PromptDialogs, AgentSignaturesSayWhoAsksAndWhatFor) {
  using T = p::SignTarget;
  // Where the purpose is shown depends on where the program runs: for a local one it is a "For:"
  // paragraph and `target` stays empty, while for a forwarded one it moves out of the paragraphs
  // into `target`.
  struct Row {
    const char* what;
    p::AgentUse use;
    QString kind;
    QStringList paragraphs;
    QString target;     // the "For: " row's value, "" none
    bool mono = false;  // the target drawn in the monospace font
    bool remember = false;
  };
  // The use lists in order: local or not, the asking program or host, the key, its fingerprint,
  // the kind of target and the target's name. An empty program name becomes "unknown", and an
  // empty fingerprint leaves its row out.
  const std::vector<Row> rows = {
      {"local sign-in", {true, "ssh (PID 42)", "work\nkey", "SHA256:abc", T::host, "ops@db.example"}, "agent-local",
       {"A program on this computer wants to use your key work\\u{a}key.", "Program: ssh (PID 42)",
        "For: ops@db.example", "SHA256:abc"}},
      {"local, program unknown", {true, "", "work", "SHA256:abc", T::file, ""}, "agent-local",
       {"A program on this computer wants to use your key work.", "Program: unknown", "For: signing a file",
        "SHA256:abc"}},
      {"local, unknown use", {true, "git", "work", "", T::unknown, ""}, "agent-local",
       {"A program on this computer wants to use your key work.", "Program: git", "For: unknown purpose"}},
      {"forwarded sign-in", {false, "gw.example", "work", "SHA256:abc", T::host, "ops@db\x1b.example"},
       "agent-forwarded", {"A program on gw.example wants to use your key work."}, "ops@db\\u{1b}.example", true,
       true},
      {"forwarded file", {false, "gw.example", "work", "SHA256:abc", T::file, ""}, "agent-forwarded",
       {"A program on gw.example wants to use your key work."}, "signing a file"},
      {"forwarded unknown", {false, "gw.example", "work", "SHA256:abc", T::unknown, ""}, "agent-forwarded",
       {"A program on gw.example wants to use your key work."}, "unknown purpose"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Deny; Allow; Allow with the box ticked.
    for (int way = 0; way < 3; ++way) {
      // `r.use` is copied for each of the three rounds, because asking consumes the question.
      p::TimedKeyUseQuestion q{{p::KeySource::named, r.use.key}, {}, r.use};
      auto answer = ask(std::move(q));
      auto d = dialog();
      EXPECT_EQ(d->kind(), r.kind);
      EXPECT_EQ(d->title().toStdString(), "Allow use of your key?");
      EXPECT_EQ(d->paragraphs(), r.paragraphs);
      EXPECT_EQ(d->target(), r.target);
      // The label follows the value: without a target there is no "For: " label either.
      EXPECT_EQ(d->target_label(), r.target.isEmpty() ? QString() : QString("For: "));
      EXPECT_EQ(d->target_mono(), r.mono);
      EXPECT_EQ(!d->remember_label().isEmpty(), r.remember);
      if (r.remember) EXPECT_EQ(d->remember_label().toStdString(), "Don't ask again for this session");
      QStringList labels;
      for (const auto& b : d->buttons()) labels << b.toMap()["text"].toString();
      EXPECT_EQ(labels, (QStringList{"Deny", "Allow"}));
      // Also tried on dialogs without the box, where it must change nothing.
      if (way == 2) d->set_remember(true);
      // Without a box a tick cannot be set.
      EXPECT_EQ(d->remember(), way == 2 && r.remember);
      if (way == 0) {
        d->cancel();
        EXPECT_FALSE(answer.get());
        continue;
      }
      d->press(1);
      auto got = answer.get();
      ASSERT_TRUE(got);
      const auto* decision = std::get_if<p::Decision>(&*got);
      ASSERT_TRUE(decision);
      // Allow gives 1, and Allow with the tick gives 2. A local sign-in in the third round still
      // gives 1, since it has no box to tick.
      EXPECT_EQ(decision->value, way == 2 && r.remember ? 2 : 1);
    }
  }
}

TEST_F(PromptDialogs, ChangedHostKeyShowsFirstSeenDatesAndAnswersByRole) {
  // The dates belong to the old fingerprints by position, in milliseconds since 1970. Zero is a
  // real date; nullopt means that none is known.
  p::ChangedHostQuestion q{"db.example\u202E", "SHA256:new", {"SHA256:old1", "SHA256:old2", "SHA256:old3"},
                           {0, std::nullopt, 1700000000000}};
  auto answer = ask(std::move(q));
  auto d = dialog();
  EXPECT_EQ(d->kind(), "host-key-changed");
  EXPECT_TRUE(d->title().contains("\\u{202e}"));
  const auto paras = d->paragraphs();
  // One opening paragraph, one for each of the three old keys, and the new key last.
  ASSERT_EQ(paras.size(), 5);
  EXPECT_TRUE(paras[1].contains("1970-01-01")) << paras[1].toStdString();
  EXPECT_TRUE(paras[1].endsWith("SHA256:old1"));
  // The key without a date must not fall back to 1970-01-01, which this would catch.
  EXPECT_FALSE(paras[2].contains("-01-"));
  EXPECT_TRUE(paras[3].contains("2023-11-14")) << paras[3].toStdString();
  EXPECT_TRUE(paras[4].endsWith("SHA256:new"));
  const auto buttons = d->buttons();
  ASSERT_EQ(buttons.size(), 2);
  // In the order drawn: accepting the new key first, in the warning look; the
  // refusal (built first, index 0) last as the main answer.
  EXPECT_EQ(buttons[1].toMap()["role"].toInt(), int(ButtonRole::cancel));
  EXPECT_EQ(buttons[1].toMap()["index"].toInt(), 0);
  EXPECT_EQ(buttons[1].toMap()["style"].toString(), "primary");
  EXPECT_EQ(buttons[0].toMap()["index"].toInt(), 1);
  EXPECT_EQ(buttons[0].toMap()["style"].toString(), "danger");
  // press() takes the button's `index`, not its place in the drawn list: index 1 is the button at
  // buttons[0].
  d->press(1);  // accept
  auto r = answer.get();
  ASSERT_TRUE(r);
  // Accepting reaches the core as decision 0, so button numbers and decision values must not be
  // mixed up.
  EXPECT_EQ(std::get<p::Decision>(*r).value, 0);
}

TEST_F(PromptDialogs, FirstConnectionButtonsMapToTheBrokersDecisions) {
  struct Case { int button; std::optional<std::uint8_t> decision; };
  // Button 1 gives decision 1, button 2 gives decision 0, and button 0 is Cancel, which gives an
  // error and no decision.
  for (auto c : {Case{1, 1}, Case{2, 0}, Case{0, std::nullopt}}) {
    auto answer = ask(p::UnknownHostQuestion{"h\x1b", "ssh-ed25519", "SHA256:abc"});
    auto d = dialog();
    EXPECT_EQ(d->kind(), "first-connection");
    EXPECT_FALSE(d->title().contains(QChar(0x1b)));
    // value(1) returns an empty string if the paragraph is missing, so the check fails without an
    // out-of-range access.
    EXPECT_EQ(d->paragraphs().value(1), QString("ssh-ed25519  SHA256:abc"));
    d->press(c.button);
    auto r = answer.get();
    if (c.decision) {
      ASSERT_TRUE(r);
      EXPECT_EQ(std::get<p::Decision>(*r).value, *c.decision);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
    }
  }
}

TEST_F(PromptDialogs, RouteLineEscapesHopNames) {
  p::Route route;
  route.names = {"jump\u202E", "mid", "db"};
  route.hops = {{"jump\u202E", RecordId::make()}, {"mid", RecordId::make()}, {"db", RecordId::make()}};
  // Counted from zero: this is the third hop, and the route line shows it as 3.
  route.index = 2;
  auto rt = async::core_runtime();
  // The fixture's ask() takes no route, so this test starts its own coroutine, again with
  // parameters and no captures.
  auto call = [](p::Prompter pr, p::Route ro) -> asio::awaitable<Result<p::PromptAnswer>> {
    co_return co_await pr.ask_routed(std::move(ro), p::SecretQuestion{1, std::nullopt, {}, 1, 0});
  };
  auto answer = asio::co_spawn((*rt)->executor(), call(prompter, route), asio::use_future);
  auto d = dialog();
  EXPECT_TRUE(d->route_line().contains("3")) << d->route_line().toStdString();
  // Each hop name is escaped before the names are joined, so an override character in the first
  // cannot reorder the ones after it.
  EXPECT_TRUE(d->route_line().contains("jump\\u{202e} \u2192 mid \u2192 db")) << d->route_line().toStdString();
  d->cancel();
  EXPECT_FALSE(answer.get());
}

TEST_F(PromptDialogs, UtcDates) {
  EXPECT_EQ(utc_date(0), "1970-01-01");
  EXPECT_EQ(utc_date(1700000000000), "2023-11-14");
  // Exactly one day before the epoch, so negative times must round towards the earlier date.
  EXPECT_EQ(utc_date(-86400000), "1969-12-31");
  // The last millisecond of the year 9999 still has a date, and the next one has none. The two
  // extreme values after it must also give no date and must not overflow.
  EXPECT_EQ(utc_date(253402300799999), "9999-12-31");
  EXPECT_FALSE(utc_date(253402300800000));
  EXPECT_FALSE(utc_date(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(utc_date(std::numeric_limits<std::int64_t>::min()));
}

// --- CredentialField ---

class CredentialFields : public ::testing::Test {
protected:
  // Qt allows one application object per process, so one is created only if none exists. The
  // platform is set first because the QGuiApplication constructor reads it, and argc and argv are
  // static because Qt refers to them for as long as the application lives.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "prompt_dialog_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);  // lives to the end of the test program
    }
  }
  // If another test has already created a plain QCoreApplication, the cast gives null and the
  // clipboard these tests need is not available.
  void SetUp() override {
    KORVANE_REQUIRE_PEER(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), "a QGuiApplication (run on its own)");
  }
};

TEST_F(CredentialFields, PasteDropsLineBreaksAndStopsAt4096) {
  CredentialField f;
  // The break is dropped in the middle of the text, so "ab" and "cd" join and nothing is cut off
  // or submitted.
  QGuiApplication::clipboard()->setText("ab\r\ncd");
  f.paste();
  EXPECT_EQ(f.take_secret().view(), "abcd");
  EXPECT_EQ(f.take_secret().view(), "");  // a second take is empty
  // A paste that is too long is shortened to the capacity, not rejected: 5000 characters leave
  // 4096.
  QGuiApplication::clipboard()->setText(QString(5000, 'x'));
  f.paste();
  EXPECT_EQ(f.length(), CredentialField::kCapacity);
  f.insert_text(std::string_view("y"));
  EXPECT_EQ(f.length(), CredentialField::kCapacity);  // full: typing changes nothing
  EXPECT_EQ(f.take_secret().size(), 4096u);
  QGuiApplication::clipboard()->clear();
  // The field was emptied by the take above, so a length of 0 shows that an empty clipboard adds
  // nothing.
  f.paste();
  EXPECT_EQ(f.length(), 0);
}

TEST_F(CredentialFields, InputMethodSeesNoTextAndUtf16Offsets) {
  CredentialField f;
  // The first character is one code point but two UTF-16 units, so the cursor stands at 2 + 1 + 1
  // = 4 and not at 3. The literal is split because "ab" would otherwise be read as more hex digits
  // of \x80.
  f.insert_text(std::string_view("\xF0\x9F\x98\x80" "ab"));
  EXPECT_EQ(f.inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
  // The input method learns where the cursor is but not what surrounds it.
  EXPECT_TRUE(f.inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());
  const int hints = f.inputMethodQuery(Qt::ImHints).toInt();
  EXPECT_TRUE(hints & Qt::ImhHiddenText);
  EXPECT_TRUE(hints & Qt::ImhSensitiveData);
  EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
  QInputMethodEvent compose("xy", {});
  QCoreApplication::sendEvent(&f, &compose);
  // Masking counts code points, so the four-byte character gets a single bullet.
  EXPECT_EQ(f.display_text(), QString(5, QChar(0x2022)));  // three committed, two composing
  QInputMethodEvent commit;
  // Committing ends the composition: "z" takes the place of "xy", which never becomes part of the
  // secret.
  commit.setCommitString("z");
  QCoreApplication::sendEvent(&f, &commit);
  EXPECT_EQ(f.composition_length(), 0);
  EXPECT_EQ(f.take_secret().view(), "\xF0\x9F\x98\x80" "abz");
  EXPECT_EQ(f.display_text(), QString());
}

// After a take and the release of the secret, the canary is nowhere in the
// process's writable memory in the field's own form (UTF-32).
TEST_F(CredentialFields, NoCanaryLeftInMemoryAfterUse) {
  std::u32string canary32;
  std::string canary;
  // Computed at run time, so the text does not stand in the program as a literal. It begins "KRL",
  // from the offsets 0, 7 and 14 % 13 = 1.
  for (int i = 0; i < 24; ++i) canary += static_cast<char>('K' + (i * 7) % 13);
  for (char c : canary) canary32 += static_cast<char32_t>(c);
  {
    auto f = std::make_unique<CredentialField>();
    f->insert_text(std::string_view(canary));
    // The narrow copy is wiped as soon as the field has the text.
    secure_zero(canary.data(), canary.size());
    {
      // The inner scope destroys the secret before the buffer is checked and memory is scanned.
      SecretString s = f->take_secret();
      EXPECT_EQ(s.size(), 24u);
    }
    // Read while the field still exists, and over the full capacity, so that characters left
    // beyond the 24 typed ones would be found too.
    const char32_t* buf = f->secret_buffer_for_test();
    for (int i = 0; i < CredentialField::kCapacity; ++i) ASSERT_EQ(buf[i], 0u);
  }
  // Scan every readable, writable mapping.
  const std::string_view needle(reinterpret_cast<const char*>(canary32.data()), canary32.size() * sizeof(char32_t));
  // The needle is 24 * 4 = 96 bytes long. `canary32` is still alive here, so a count of zero
  // requires that the needle's own buffer is not counted.
  EXPECT_EQ(testsupport::count_in_writable_memory(needle), 0);
}

}  // namespace
}  // namespace korvane::desktop::workspace
