// The lock screen's questions and what an open's outcome does to them, over an
// opener that answers as the core would.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/tests/core_application.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {

// Looks expected texts up by key, so rewording a translation does not break these tests.
std::string tr(const char* key) { return i18n::tr(i18n::Language::English, key); }
// Makes a refusal with the "vault" detail the lock screen reads: with vault_locked, "none" leads
// to the question for a first password and "existing" to the one for the vault's password.
CodedError refused(ErrorCode code, const char* vault = "existing") {
  return CodedError::core(code).with_detail("vault", vault);
}

// Runs the lock screen against a scripted opener. The test queues one result per open it expects,
// drives the screen through its public calls, and then reads the question, the notice and the
// recorded passwords. The lock screen is handed ws_ and pointers to both fields, so lock_ is
// declared last and destroyed first.
class LockScreenTest : public ::testing::Test {
protected:
  void SetUp() override { desktop::testing::ensure_core_application(); }

  // Each open is answered from `answers`, in order; the passwords are kept.
  LockScreen& make() {
    // Answers inside the call, so the outcome is already in place when start(), submit() or
    // unlock() returns and no event loop has to run.
    lock_ = std::make_unique<LockScreen>(ws_, [this](std::optional<SecretString> pw, std::function<void(Result<void>)> done) {
      // An open without a password is kept as nullopt, which differs from an empty password. The
      // text is copied because pw ends with this call.
      passwords_.push_back(pw ? std::optional<std::string>(std::string(pw->view())) : std::nullopt);
      // A fatal assertion leaves only this lambda: done is not called and the test itself goes on.
      ASSERT_FALSE(answers_.empty()) << "an open nobody expected";
      auto r = std::move(answers_.front());
      // Taken off the queue before done runs, so an open started from within done would get the
      // next answer.
      answers_.pop_front();
      done(std::move(r));
    });
    // Every new lock screen needs its fields attached again; 0 is the password and 1 its
    // repetition.
    lock_->attach_field(0, &a_);
    lock_->attach_field(1, &b_);
    return *lock_;
  }
  std::string notice() const { return lock_->notice().toStdString(); }

  Workspace ws_{i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages};
  CredentialField a_, b_;
  std::deque<Result<void>> answers_;
  std::vector<std::optional<std::string>> passwords_;
  std::unique_ptr<LockScreen> lock_;
};

TEST_F(LockScreenTest, TheStartsOpenChoosesTheQuestion) {
  struct Case {
    Result<void> answer;
    const char* prompt;
    std::string notice;
    bool locked;
  };
  std::vector<Case> cases;
  cases.push_back({Result<void>{}, "", "", false});
  // The same error code as in the next case; only the detail "none" turns "unlock" into "create".
  cases.push_back({fail(refused(ErrorCode::vault_locked, "none")), "create", "", true});
  cases.push_back({fail(refused(ErrorCode::vault_locked)), "unlock", "", true});
  cases.push_back({fail(refused(ErrorCode::key_unavailable)), "", tr("workspace.vault_key_unavailable"), true});
  // An error with no text of its own still says something.
  cases.push_back({fail(CodedError::core(ErrorCode::already_exists)), "", tr("workspace.error"), true});
  // Not const, because the answer is moved out of the case into the queue.
  for (auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    answers_.push_back(std::move(c.answer));
    auto& lock = make();
    lock.start();
    EXPECT_EQ(lock.prompt_q().toStdString(), c.prompt);
    EXPECT_EQ(notice(), c.notice);
    EXPECT_EQ(ws_.locked(), c.locked);
    EXPECT_EQ(ws_.vault_open(), !c.locked);
    ASSERT_EQ(passwords_.size(), 1u);
    EXPECT_FALSE(passwords_[0]);  // the start asks nobody
    passwords_.clear();
    // The workspace is shared by all cases, and the first one leaves it open; the next must start
    // locked again.
    ws_.set_vault_open(false);
  }
}

TEST_F(LockScreenTest, AWrongPasswordAsksAgainAndTheRightOneOpens) {
  // One answer for each open: the start, the wrong password and the right one.
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  answers_.push_back(Result<void>{});
  auto& lock = make();
  int unlocked = 0;
  QObject::connect(&lock, &LockScreen::unlocked, [&] { ++unlocked; });
  lock.start();
  a_.insert_text(std::string_view("not the one"));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "unlock");
  // The start's refusal was the same error, but it only asked the question. The notice appears
  // once a password has been tried.
  EXPECT_EQ(notice(), tr("dialog.unlock.wrong"));
  EXPECT_EQ(a_.length(), 0);  // a fresh, empty field
  a_.insert_text(std::string_view("correct horse"));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "");
  EXPECT_EQ(notice(), "");
  EXPECT_FALSE(ws_.locked());
  EXPECT_EQ(unlocked, 1);
  ASSERT_EQ(passwords_.size(), 3u);
  EXPECT_EQ(passwords_[1], "not the one");
  EXPECT_EQ(passwords_[2], "correct horse");
  // Once open, a later refusal is the vault's password again, never a first one.
  answers_.push_back(fail(refused(ErrorCode::vault_locked, "none")));
  lock.unlock();
  EXPECT_EQ(lock.prompt_q(), "unlock");
}

TEST_F(LockScreenTest, TheFirstPasswordIsCheckedBeforeItLeaves) {
  // The only answer queued, for the start. If a submit below reached the opener, the empty queue
  // would fail the test.
  answers_.push_back(fail(refused(ErrorCode::vault_locked, "none")));
  auto& lock = make();
  lock.start();
  ASSERT_EQ(lock.prompt_q(), "create");
  struct Case {
    const char* a;
    const char* b;
    const char* error;
  };
  // The order of the checks matters: empty comes first, then too short, then mismatch. "123456789"
  // with "nope" breaks two rules and is reported as too short, since 9 characters are below the
  // limit of 10.
  for (const Case& c : {Case{"", "", "workspace.vault_password_length"}, Case{"short", "short", "security.password.too_short"},
                        Case{"123456789", "nope", "security.password.too_short"},
                        Case{"long enough pw", "", "security.password.mismatch"},
                        Case{"long enough pw", "long enough pX", "security.password.mismatch"}}) {
    SCOPED_TRACE(c.a + std::string("/") + c.b);
    // A password refused here stays in its field, so without clearing, the next case would be
    // added to it.
    a_.clear(), b_.clear();
    a_.insert_text(std::string_view(c.a)), b_.insert_text(std::string_view(c.b));
    lock.submit();
    EXPECT_EQ(lock.prompt_error().toStdString(), tr(c.error));
    EXPECT_EQ(lock.prompt_q(), "create");  // the question stays, with what was typed
    EXPECT_EQ(a_.length(), int(std::string_view(c.a).size()));
  }
  EXPECT_EQ(passwords_.size(), 1u);  // nothing left the dialog
  // The new vault refuses a password it finds too short: asked again.
  answers_.push_back(fail(refused(ErrorCode::invalid_input, "none")));
  answers_.push_back(Result<void>{});
  a_.clear(), b_.clear();
  a_.insert_text(std::string_view("long enough pw")), b_.insert_text(std::string_view("long enough pw"));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "create");
  EXPECT_EQ(notice(), tr("workspace.vault_password_length"));
  // Typed without clearing first: the opener's refusal has to leave both fields empty, or the
  // password recorded below would be the text twice over.
  a_.insert_text(std::string_view("long enough pw")), b_.insert_text(std::string_view("long enough pw"));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "");
  // The start, the refused attempt and the accepted one.
  ASSERT_EQ(passwords_.size(), 3u);
  EXPECT_EQ(passwords_[2], "long enough pw");
  EXPECT_EQ(b_.length(), 0);
}

TEST_F(LockScreenTest, TheRulesFollowTheTyping) {
  answers_.push_back(fail(refused(ErrorCode::vault_locked, "none")));
  auto& lock = make();
  lock.start();
  struct Case {
    std::string a, b, length, mismatch;
  };
  const std::string big(300, 'x');
  // The length line judges the first field alone. The mismatch line stays empty while the second
  // field is a beginning of the first, as "abc" is of "abcdefghij", and appears at a differing
  // character or when the second is longer.
  for (const auto& c : std::vector<Case>{{"", "", "", ""},
                                         {"abc", "", "security.password.too_short", ""},
                                         {"abcdefghij", "abc", "security.password.length_ok", ""},
                                         {"abcdefghij", "abcdefghiX", "security.password.length_ok", "security.password.mismatch"},
                                         {"abcdefghij", "abcdefghijk", "security.password.length_ok", "security.password.mismatch"},
                                         {big, "", "security.password.too_long", ""}}) {
    // Shortened so that the 300 characters do not fill the trace.
    SCOPED_TRACE(c.a.substr(0, 12) + "/" + c.b);
    a_.clear(), b_.clear();
    a_.insert_text(std::string_view(c.a)), b_.insert_text(std::string_view(c.b));
    // Works the two lines out without a submit, so the opener is not asked and one queued answer
    // is enough.
    lock.fields_changed();
    EXPECT_EQ(lock.length_line().toStdString(), c.length.empty() ? "" : tr(c.length.c_str()));
    EXPECT_EQ(lock.mismatch_line().toStdString(), c.mismatch.empty() ? "" : tr(c.mismatch.c_str()));
  }
}

TEST_F(LockScreenTest, WaitingWorkResumesAfterTheUnlockOrHearsItWasGivenUp) {
  auto& lock = make();
  std::vector<int> heard;
  // Idle and locked: waiting work starts the open itself.
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  lock.when_unlocked([&](bool ok) { heard.push_back(ok ? 1 : 0); });
  // Each callback reports its own number, 1 or 0 for the first and 11 or 10 for the second, so one
  // vector shows who heard what and in which order.
  EXPECT_EQ(lock.prompt_q(), "unlock");
  // A second waits for the same question.
  lock.when_unlocked([&](bool ok) { heard.push_back(ok ? 11 : 10); });
  // Joining a question that already stands must not start another open.
  EXPECT_EQ(passwords_.size(), 1u);
  answers_.push_back(Result<void>{});
  a_.insert_text(std::string_view("correct horse"));
  lock.submit();
  EXPECT_EQ(heard, (std::vector<int>{1, 11}));
  // Cancel gives the opening up, silently.
  heard.clear();
  // The earlier success is not remembered as an answer: when_unlocked() opens again and uses up
  // this refusal.
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  lock.when_unlocked([&](bool ok) { heard.push_back(ok ? 1 : 0); });
  lock.cancel();
  EXPECT_EQ(heard, std::vector<int>{0});
  EXPECT_EQ(lock.prompt_q(), "");
  EXPECT_EQ(notice(), "");
  // A refusal no question can help gives it up too.
  heard.clear();
  answers_.push_back(fail(refused(ErrorCode::key_unavailable)));
  lock.when_unlocked([&](bool ok) { heard.push_back(ok ? 1 : 0); });
  // No question follows this error, so the waiting work is told at once, without a cancel.
  EXPECT_EQ(heard, std::vector<int>{0});
}

TEST_F(LockScreenTest, TheRecoveryPhraseOpensInsteadOfThePassword) {
  auto& lock = make();
  std::vector<std::string> phrases;
  // A queue apart from answers_, so the test can tell which of the two openers was asked.
  std::deque<Result<void>> phrase_answers;
  // Not offered until the lock screen can open with a phrase.
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  lock.start();
  EXPECT_FALSE(lock.recovery_offered());
  lock.set_phrase_opener([&](SecretString phrase, std::function<void(Result<void>)> done) {
    phrases.emplace_back(phrase.view());
    ASSERT_FALSE(phrase_answers.empty()) << "an open nobody expected";
    auto r = std::move(phrase_answers.front());
    phrase_answers.pop_front();
    done(std::move(r));
  });
  // The offer appears while the password question already stands; no new start is needed.
  EXPECT_TRUE(lock.recovery_offered());
  std::vector<int> heard;
  // Joins the standing question, and must survive the change to the phrase and back.
  lock.when_unlocked([&](bool ok) { heard.push_back(ok ? 1 : 0); });
  a_.insert_text(std::string_view("half a password"));
  lock.use_recovery();
  EXPECT_EQ(lock.prompt_q(), "recovery");
  EXPECT_FALSE(lock.recovery_offered());
  // A single label: the phrase is typed once, without a field to repeat it.
  EXPECT_EQ(lock.field_labels(), QStringList{QString::fromStdString(tr("devices.join.recovery_words"))});
  EXPECT_EQ(a_.length(), 0);  // the password typed so far is not the phrase
  lock.submit();  // nothing typed: no attempt
  EXPECT_TRUE(phrases.empty());
  // A wrong phrase asks for the phrase again, with a fresh field.
  phrase_answers.push_back(fail(refused(ErrorCode::vault_locked)));
  a_.insert_text(std::string_view("abandon ability"));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "recovery");
  EXPECT_EQ(notice(), tr("devices.join.wrong_recovery"));
  EXPECT_EQ(a_.length(), 0);
  // Cancel goes back to the password; the waiting work still waits.
  lock.cancel();
  EXPECT_EQ(lock.prompt_q(), "unlock");
  EXPECT_EQ(notice(), "");
  EXPECT_TRUE(heard.empty());
  lock.use_recovery();
  phrase_answers.push_back(Result<void>{});
  a_.insert_text(std::string_view("the right words"));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "");
  EXPECT_FALSE(ws_.locked());
  EXPECT_EQ(heard, std::vector<int>{1});
  EXPECT_EQ(phrases, (std::vector<std::string>{"abandon ability", "the right words"}));
  EXPECT_EQ(passwords_.size(), 1u);  // the password opener was asked only at the start
  // A later password refusal is the password's, not the phrase's.
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  lock.unlock();
  a_.insert_text(std::string_view("wrong"));
  // Queued after unlock() has used the first refusal; this one answers the submit.
  answers_.push_back(fail(refused(ErrorCode::vault_locked)));
  lock.submit();
  EXPECT_EQ(lock.prompt_q(), "unlock");
  // The phrase used before must leave no trace: the notice speaks of the password and not of the
  // recovery words.
  EXPECT_EQ(notice(), tr("dialog.unlock.wrong"));
}

}  // namespace
}  // namespace korvane::desktop::workspace
