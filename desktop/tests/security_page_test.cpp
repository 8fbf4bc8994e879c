// The security page's model over held core calls: the password block for each
// unlock mode, the password tasks with their messages and wiped fields, the
// recovery words check, host key checking and the lock choices.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <deque>

#include "desktop/tests/workspace_fakes.h"
#include "testsupport/testsupport.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/lock/vault_lock.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/prompts/recovery_check.h"
#include "desktop/workspace/security/security_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::security {
namespace {
using testing::FakeClock;

// Looks texts up in the language the fixture's workspace uses, so the expectations follow the keys
// and survive a change of wording.
std::string tr(const char* key) { return i18n::tr(i18n::Language::English, key); }

// Keeps the callbacks instead of answering them, so a test decides when an answer comes and can
// look at the page in between.
struct HeldRecovery final : RecoveryCheck {
  std::deque<std::function<void(Result<SecretString>)>> words_asked;
  std::deque<std::function<void(Result<std::array<std::uint8_t, 3>>)>> challenges;
  std::deque<std::pair<std::array<std::string, 3>, std::function<void(Result<void>)>>> confirms;
  void words(std::function<void(Result<SecretString>)> done) override { words_asked.push_back(std::move(done)); }
  void challenge(std::function<void(Result<std::array<std::uint8_t, 3>>)> done) override {
    challenges.push_back(std::move(done));
  }
  // The words are copied into plain strings because the SecretStrings belong to this call and end
  // with it, while the test compares them later.
  void confirm(std::array<SecretString, 3> w, std::function<void(Result<void>)> done) override {
    confirms.emplace_back(std::array<std::string, 3>{std::string(w[0].view()), std::string(w[1].view()),
                                                     std::string(w[2].view())},
                          std::move(done));
  }
};

// One password change as the page sent it. An empty optional means that password was not passed at
// all, which differs from an empty string.
struct Sent {
  std::optional<std::string> current, next;
  std::function<void(Result<void>)> done;
};

// A page whose core calls are all queued and wait for the test, apart from locking the core. The
// lock and the page are declared after the workspace they refer to and are destroyed before it.
struct Fixture {
  FakeClock* clock;
  std::unique_ptr<Workspace> ws;
  std::deque<std::function<void(Result<SecurityOverview>)>> overviews;
  std::deque<Sent> passwords;
  std::deque<std::pair<std::uint8_t, std::function<void(Result<std::uint8_t>)>>> checkings;
  std::shared_ptr<HeldRecovery> recovery = std::make_shared<HeldRecovery>();
  std::deque<std::pair<LockSettings, std::function<void(Result<LockSettings>)>>> lock_saves;
  std::unique_ptr<VaultLock> lock;
  std::unique_ptr<SecurityPage> page;
  std::array<std::unique_ptr<CredentialField>, 3> fields;

  Fixture() {
    testing_support_app();
    auto c = std::make_unique<FakeClock>();
    // The workspace takes ownership of the clock on the next line, so the plain pointer is taken
    // first; it is valid as long as ws is.
    clock = c.get();
    ws = std::make_unique<Workspace>(i18n::Language::English, std::move(c), korvane::desktop::ui::workspace_pages);
    ws->set_vault_open(true);
    VaultLock::Calls lc;
    lc.save_settings = [this](LockSettings s, auto done) { lock_saves.emplace_back(s, std::move(done)); };
    // Locking the core succeeds at once, so a test can call lock_vault and go straight on to what
    // the page does behind the lock.
    lc.lock_core = [](auto done) { done(Result<void>{}); };
    lock = std::make_unique<VaultLock>(*ws, std::move(lc));
    SecurityCalls calls;
    calls.overview = [this](auto done) { overviews.push_back(std::move(done)); };
    // As with the recovery words, the secrets last no longer than the call, so their text is
    // copied for the comparison. The page's own fields are left untouched here, which lets the
    // tests see when the page wipes them.
    calls.change_password = [this](std::optional<SecretString> cur, std::optional<SecretString> next, auto done) {
      Sent s;
      if (cur) s.current = std::string(cur->view());
      if (next) s.next = std::string(next->view());
      s.done = std::move(done);
      passwords.push_back(std::move(s));
    };
    calls.set_host_key_checking = [this](std::uint8_t m, auto done) { checkings.emplace_back(m, std::move(done)); };
    page = std::make_unique<SecurityPage>(*ws, std::move(calls), recovery, lock.get(), QString());
    for (int i = 0; i < 3; ++i) {
      fields[std::size_t(i)] = std::make_unique<CredentialField>();
      page->attach_field(i, fields[std::size_t(i)].get());
    }
  }
  // The fields are Quick items: a GUI application, offscreen.
  static void testing_support_app() {
    // Qt allows one application object per process, so one that exists is kept, whatever its type.
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application holds on to argc and argv after this function returns, hence the statics.
    static int argc = 1;
    static char name[] = "security_page_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  // Enters the section and answers the load.
  void open(UnlockMode mode, RecoveryState r = RecoveryState::NotConfirmed, std::uint8_t checking = 0) {
    ws->open_settings(3);
    answer_overview(mode, r, checking);
  }
  void answer_overview(UnlockMode mode, RecoveryState r = RecoveryState::NotConfirmed, std::uint8_t checking = 0) {
    ASSERT_FALSE(overviews.empty());
    // Taken off the queue before it runs, so a load started by the answer would be the one left in
    // the queue.
    auto done = std::move(overviews.front());
    overviews.pop_front();
    done(SecurityOverview{mode, r, checking});
  }
  // Index 0 is the current password, 1 the new one and 2 its repetition.
  void type(int i, std::string_view s) { fields[std::size_t(i)]->insert_text(s); }
  bool empty_fields() const {
    for (auto& f : fields)
      if (f->length() != 0) return false;
    return true;
  }
};

// Checks the type of the application as well, since testing_support_app leaves an existing one
// alone and that may not be a GUI application.
struct SecurityPageModel : ::testing::Test {
  void SetUp() override {
    Fixture::testing_support_app();
    KORVANE_REQUIRE_PEER(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), "a QGuiApplication (run on its own)");
  }
};

// The block for each mode and choice, as drawn.
TEST(SecurityPassword, BlockTable) {
  // The first two members are the input. A missing keep means that no choice was made on the page;
  // the rest is what the block should show, and a null save_key means a block without a save
  // button.
  struct Row {
    UnlockMode mode;
    std::optional<bool> keep;
    bool items, selected_keep, current, fresh, hint, save, remove;
    const char* save_key;
  };
  // Choosing to keep a password on a Platform vault asks for a fresh one and no current one.
  // Giving it up on a Combined vault asks for the current one and offers removal. A Password vault
  // has no choice to make, so its two rows expect the same fields whether keep is missing or
  // false.
  const Row rows[] = {
      {UnlockMode::Platform, std::nullopt, true, false, false, false, false, false, false, nullptr},
      {UnlockMode::Platform, true, true, true, false, true, true, true, false, "devices.vault_password.set"},
      {UnlockMode::Password, std::nullopt, false, true, true, true, false, true, false, "security.password.change"},
      {UnlockMode::Password, false, false, false, true, true, false, true, false, "security.password.change"},
      {UnlockMode::Combined, std::nullopt, true, true, true, true, false, true, false, "security.password.change"},
      {UnlockMode::Combined, false, true, false, true, false, false, false, true, nullptr},
  };
  for (const auto& r : rows) {
    const auto b = password_block(r.mode, r.keep);
    SCOPED_TRACE(::testing::Message() << "mode " << int(r.mode) << " keep " << (r.keep ? int(*r.keep) : -1));
    EXPECT_EQ(b.choice_items, r.items);
    // The selection has a meaning only where the choice is drawn, so the Password rows leave it
    // uncompared.
    if (r.items) EXPECT_EQ(b.keep, r.selected_keep);
    EXPECT_EQ(b.current, r.current);
    EXPECT_EQ(b.fresh, r.fresh);
    EXPECT_EQ(b.weakest_hint, r.hint);
    EXPECT_EQ(b.save, r.save);
    EXPECT_EQ(b.remove, r.remove);
    // A null key is turned into "" first, because a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(std::string(b.save_key ? b.save_key : ""), std::string(r.save_key ? r.save_key : ""));
  }
}

TEST(SecurityPassword, SameSecretComparesBytes) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // The length is given because a string_view made from the literal alone would stop at the zero
  // byte. With it, three bytes are compared with four, and the trailing zero has to count.
  EXPECT_FALSE(same_secret("abc", std::string_view("abc\0", 4)));
  EXPECT_FALSE(same_secret("ab", "abc"));
  // The same text in two normal forms: e with a combining acute, and the precomposed é.
  EXPECT_FALSE(same_secret("caf\x65\xcc\x81-password", "caf\xc3\xa9-password"));
}

// Platform: setting sends no current password; the message comes and the page reloads.
TEST_F(SecurityPageModel, PasswordSettingOnAPlatformVaultSendsNoCurrentPassword) {
  Fixture f;
  f.open(UnlockMode::Platform);
  // A Platform vault has no password, so the new fields stay hidden until the choice to have one
  // is made.
  EXPECT_FALSE(f.page->show_new());
  f.page->choose_keep(true);
  EXPECT_TRUE(f.page->show_new());
  EXPECT_FALSE(f.page->show_current());
  EXPECT_TRUE(f.page->show_weakest());
  EXPECT_EQ(f.page->save_label().toStdString(), tr("devices.vault_password.set"));
  f.type(1, "a good vault password");
  f.type(2, "a good vault password");
  f.page->save_password();
  ASSERT_EQ(f.passwords.size(), 1u);
  EXPECT_FALSE(f.passwords[0].current);
  EXPECT_EQ(f.passwords[0].next, "a good vault password");
  // The fields are emptied when the request is sent, not when it is answered: the core's callback
  // has not run yet.
  EXPECT_TRUE(f.empty_fields());
  EXPECT_TRUE(f.ws->wait_applies());
  f.passwords[0].done(Result<void>{});
  // The change has ended its own wait. One wait may still be there, that of the reload which the
  // success started.
  EXPECT_FALSE(f.ws->wait_applies() && f.ws->wait_count() > 1);
  EXPECT_TRUE(f.page->has_password_message());
  EXPECT_NE(f.page->password_message().toStdString().find("Korvane asks for it"), std::string::npos);
  // open() took the first load off the queue, so this one was started by the successful change.
  ASSERT_EQ(f.overviews.size(), 1u);  // the reload
  f.answer_overview(UnlockMode::Combined);
  EXPECT_EQ(f.page->unlock_mode(), int(UnlockMode::Combined));
  EXPECT_EQ(f.ws->wait_count(), 0u);
}

TEST_F(SecurityPageModel, PasswordAMismatchSendsNothingAndEmptiesTheFields) {
  Fixture f;
  f.open(UnlockMode::Password);
  f.type(0, "the current password");
  // Both spellings look the same on screen. Here the accented letter is 65 cc 81, in the next line
  // it is c3 a9, so a comparison by bytes sees two different passwords.
  f.type(1, "caf\x65\xcc\x81-password");
  f.type(2, "caf\xc3\xa9-password");
  f.page->save_password();
  EXPECT_TRUE(f.passwords.empty());
  EXPECT_EQ(f.page->notice().toStdString(), tr("security.password.mismatch"));
  EXPECT_TRUE(f.empty_fields());
  // The mismatch is found on the page itself, so no wait for the core may be left behind.
  EXPECT_EQ(f.ws->wait_count(), 0u);
}

// The core's answers become the page's texts; the fields are empty after every answer.
TEST_F(SecurityPageModel, PasswordFailuresAreNamed) {
  // When a password is changed, vault_locked means that the current password did not open the
  // vault, and invalid_input that the core turned down the new one for its length.
  const std::pair<ErrorCode, const char*> rows[] = {
      {ErrorCode::vault_locked, "dialog.unlock.wrong"},
      {ErrorCode::invalid_input, "workspace.vault_password_length"},
  };
  for (const auto& [code, key] : rows) {
    Fixture f;
    f.open(UnlockMode::Combined);
    f.type(0, "the current password");
    // One character is enough to be sent: the page checks that the two entries agree and leaves
    // the length to the core.
    f.type(1, "x");
    f.type(2, "x");
    f.page->save_password();
    ASSERT_EQ(f.passwords.size(), 1u);
    EXPECT_EQ(f.passwords[0].current, "the current password");
    // The fields were emptied on sending, so this text is new. It must go as well when the answer
    // arrives, even though that answer is a failure.
    f.type(1, "typed during the wait");
    f.passwords[0].done(std::unexpected(CodedError::core(code)));
    EXPECT_EQ(f.page->notice().toStdString(), tr(key));
    EXPECT_TRUE(f.empty_fields());
    EXPECT_FALSE(f.page->has_password_message());
    // Nothing changed in the vault, so there is no reason to load the page again.
    EXPECT_TRUE(f.overviews.empty());
  }
}

// Removing sends no new password and leaves the new fields alone until the answer.
TEST_F(SecurityPageModel, PasswordRemovingOnACombinedVault) {
  Fixture f;
  f.open(UnlockMode::Combined);
  // Giving up the password swaps the new fields for the remove button, while the current password
  // is still asked for.
  f.page->choose_keep(false);
  EXPECT_TRUE(f.page->show_remove());
  EXPECT_TRUE(f.page->show_current());
  EXPECT_FALSE(f.page->show_new());
  f.type(0, "the current password");
  // Goes into a field that is not shown now, to see that removal neither sends nor compares it.
  f.type(1, "left alone");
  f.page->remove_password();
  ASSERT_EQ(f.passwords.size(), 1u);
  EXPECT_EQ(f.passwords[0].current, "the current password");
  EXPECT_FALSE(f.passwords[0].next);
  // "left alone" is ten characters, so the field is untouched while the removal is under way; the
  // answer then empties all three.
  EXPECT_EQ(f.fields[1]->length(), 10);
  f.passwords[0].done(Result<void>{});
  EXPECT_TRUE(f.empty_fields());
  EXPECT_EQ(f.page->password_message().toStdString(), tr("security.password.removed"));
}

TEST_F(SecurityPageModel, PasswordNothingWhileLockedOrBeforeTheLoad) {
  Fixture f;
  // Enters the section without answering its load, so the page does not know the unlock mode yet.
  f.ws->open_settings(3);
  f.type(1, "a good vault password");
  f.type(2, "a good vault password");
  f.page->save_password();  // not loaded yet
  EXPECT_TRUE(f.passwords.empty());
  // The load is answered first, so that from here on the lock is what holds the page back.
  f.answer_overview(UnlockMode::Password);
  f.lock->lock_vault();
  f.page->save_password();
  // Each kind of core call is tried once behind the lock; the empty queues below show that none
  // got through.
  f.page->show_recovery();
  f.page->set_host_key_checking(1);
  f.page->choose_lock(0);
  EXPECT_TRUE(f.passwords.empty());
  EXPECT_TRUE(f.recovery->words_asked.empty());
  EXPECT_TRUE(f.checkings.empty());
  EXPECT_TRUE(f.lock_saves.empty());
  EXPECT_FALSE(f.page->loaded());  // nothing of the vault stays behind the lock
}

TEST_F(SecurityPageModel, RecoveryShownOnceThenCheckedWordByWord) {
  Fixture f;
  f.open(UnlockMode::Platform);
  EXPECT_TRUE(f.page->show_recovery_button());
  f.page->show_recovery();
  ASSERT_EQ(f.recovery->words_asked.size(), 1u);
  std::string phrase;
  // Builds "w0 w1 ... w23" with no leading space, so a word's number is its index and a shifted
  // index would show at once.
  for (int i = 0; i < 24; ++i) phrase += (i ? " w" : "w") + std::to_string(i);
  f.recovery->words_asked[0](SecretString(phrase));
  EXPECT_EQ(f.page->recovery_step(), 1);
  ASSERT_EQ(f.page->recovery_words().size(), 24);
  EXPECT_EQ(f.page->recovery_words()[23], "w23");
  f.page->recovery_continue();
  EXPECT_TRUE(f.page->recovery_words().isEmpty());  // gone from the screen before the check
  ASSERT_EQ(f.recovery->challenges.size(), 1u);
  // The challenge counts from zero and the labels from one: 0, 23 and 7 become Word 1, Word 24 and
  // Word 8, in the order asked and not sorted. The ends of the range are included to catch an
  // index that is off by one.
  f.recovery->challenges[0](std::array<std::uint8_t, 3>{0, 23, 7});
  EXPECT_EQ(f.page->recovery_step(), 2);
  EXPECT_EQ(f.page->recovery_labels(), (QStringList{"Word 1", "Word 24", "Word 8"}));
  std::array<CredentialField, 3> words;
  for (int i = 0; i < 3; ++i) f.page->attach_recovery_field(i, &words[std::size_t(i)]);
  // The answers follow the order of the challenge, and confirm must receive them in that same
  // order.
  words[0].insert_text(std::string_view("w0"));
  words[1].insert_text(std::string_view("w23"));
  words[2].insert_text(std::string_view("w7"));
  int told = 0;
  f.page->on_recovery_confirmed = [&] { ++told; };
  f.page->recovery_submit();
  ASSERT_EQ(f.recovery->confirms.size(), 1u);
  EXPECT_EQ(f.recovery->confirms[0].first, (std::array<std::string, 3>{"w0", "w23", "w7"}));
  // Wiped on submitting, while the vault's answer is still held back.
  for (auto& w : words) EXPECT_EQ(w.length(), 0);
  EXPECT_EQ(told, 0) << "not before the vault answered";
  f.recovery->confirms[0].second(Result<void>{});
  EXPECT_EQ(told, 1) << "a page waiting for the words is told";
  // Confirming loads the page again, and the hidden button and the new text come from that
  // overview.
  ASSERT_EQ(f.overviews.size(), 1u);
  f.answer_overview(UnlockMode::Platform, RecoveryState::Confirmed);
  EXPECT_FALSE(f.page->show_recovery_button());
  EXPECT_EQ(f.page->recovery_text().toStdString(), tr("security.recovery.confirmed"));
}

TEST_F(SecurityPageModel, RecoveryWrongWordsAreRefusedAndTheCheckStartsOver) {
  Fixture f;
  f.open(UnlockMode::Platform);
  f.page->show_recovery();
  // The letters a to x make 24 words, the length of phrase used in the test above.
  f.recovery->words_asked[0](SecretString("a b c d e f g h i j k l m n o p q r s t u v w x"));
  f.page->recovery_continue();
  f.recovery->challenges[0](std::array<std::uint8_t, 3>{1, 2, 3});
  int told = 0;
  f.page->on_recovery_confirmed = [&] { ++told; };
  // No fields are attached and the words do not matter here: the refusal comes from the answer
  // below.
  f.page->recovery_submit();
  // For the recovery check the same code means that the words were wrong, so the notice differs
  // from the one for a wrong password.
  f.recovery->confirms[0].second(std::unexpected(CodedError::core(ErrorCode::vault_locked)));
  EXPECT_EQ(told, 0) << "refused words tell no one";
  EXPECT_EQ(f.page->notice().toStdString(), tr("keys.recovery.retry"));
  // Back to the start and not to the three questions: another try goes through showing the words
  // again.
  EXPECT_EQ(f.page->recovery_step(), 0);
  EXPECT_TRUE(f.page->show_recovery_button());
  EXPECT_TRUE(f.overviews.empty());
}

TEST_F(SecurityPageModel, HostKeysChangingStoresAndTheSameChoiceStartsNothing) {
  Fixture f;
  f.open(UnlockMode::Platform, RecoveryState::Confirmed, 2);  // not known: either click starts a change
  f.page->set_host_key_checking(0);
  ASSERT_EQ(f.checkings.size(), 1u);
  // The answer carries the stored value, and the page shows that value once it has arrived.
  f.checkings[0].second(std::uint8_t(0));
  // Emptied so that the next check sees requests made after this point.
  f.checkings.clear();
  EXPECT_EQ(f.page->host_key_checking(), 0);
  // 0 is already the stored choice, so the click sends nothing and starts no wait.
  f.page->set_host_key_checking(0);
  EXPECT_TRUE(f.checkings.empty());
  EXPECT_EQ(f.ws->wait_count(), 0u);
  f.page->set_host_key_checking(1);
  ASSERT_EQ(f.checkings.size(), 1u);
  f.checkings[0].second(std::unexpected(CodedError::internal()));
  // The failed change to 1 leaves the last stored value showing, so the page does not claim a
  // setting the vault lacks.
  EXPECT_EQ(f.page->host_key_checking(), 0);
  EXPECT_FALSE(f.page->notice().isEmpty());
}

TEST_F(SecurityPageModel, LockChoicesFollowTheStoredValues) {
  Fixture f;
  f.open(UnlockMode::Platform);
  // Collects the ids of all checked entries, so comparing with a list of one also proves that no
  // second entry is checked.
  auto checked = [&] {
    std::vector<std::string> out;
    for (const auto& v : f.page->lock_choices()) {
      auto m = v.toMap();
      if (m["checked"].toBool()) out.push_back(m["id"].toString().toStdString());
    }
    return out;
  };
  EXPECT_EQ(checked(), std::vector<std::string>{"auto-lock-never"});
  // Choices are picked by their place in the list: 0 is 5 minutes, 1 is 15 minutes and 3 is the
  // screen lock.
  f.page->choose_lock(1);
  ASSERT_EQ(f.lock_saves.size(), 1u);
  EXPECT_EQ(f.lock_saves[0].first, (LockSettings{15, false}));
  // The saved settings come back as the answer, and the checked entry is compared after that.
  f.lock_saves[0].second(LockSettings{15, false});
  EXPECT_EQ(checked(), std::vector<std::string>{"auto-lock-15"});
  EXPECT_EQ(f.page->lock_choices()[0].toMap()["label"].toString().toStdString(), "After 5 minutes without input");
  f.lock_saves.clear();
  f.page->choose_lock(3);
  // Locking with the screen has no minutes, so the number is absent and the flag is set; the 15
  // minutes entry must lose its mark.
  f.lock_saves[0].second(LockSettings{std::nullopt, true});
  EXPECT_EQ(checked(), std::vector<std::string>{"auto-lock-screen"});
  EXPECT_EQ(f.ws->wait_count(), 0u);
  // Lock now: the lock step, as the menu's.
  f.ws->hooks().lock_now = [&](Workspace&) { f.lock->lock_vault(); };
  // The page does not lock by itself but goes through the workspace's hook, set just above to lock
  // this fixture's vault.
  f.page->lock_now();
  EXPECT_TRUE(f.ws->locked());
}

// Escape closes the known hosts first, then the words shown; else it is the frame's.
TEST_F(SecurityPageModel, EscapeClosesTheSubViewAndTheWords) {
  Fixture f;
  f.open(UnlockMode::Platform);
  // False means the page had nothing to close, which leaves the key to the frame.
  EXPECT_FALSE(f.page->escape());
  f.page->open_known_hosts();
  EXPECT_EQ(f.page->sub_view(), "known-hosts");
  EXPECT_TRUE(f.page->escape());
  EXPECT_EQ(f.page->sub_view(), "");
  f.page->show_recovery();
  f.recovery->words_asked[0](SecretString("a b c d e f g h i j k l m n o p q r s t u v w x"));
  ASSERT_EQ(f.page->recovery_step(), 1);
  // Closing the words also drops them from the page, so they cannot be read there after Escape;
  // the next Escape finds nothing left to close.
  EXPECT_TRUE(f.page->escape());
  EXPECT_EQ(f.page->recovery_step(), 0);
  EXPECT_TRUE(f.page->recovery_words().isEmpty());
  EXPECT_FALSE(f.page->escape());
}

// A load that answers after the page was left changes nothing; a failed load names the error.
TEST_F(SecurityPageModel, LoadLateAndFailedLoads) {
  Fixture f;
  // Starts a load and then leaves for another section while it is still held.
  f.ws->open_settings(3);
  f.ws->open_settings(1);
  // This answers the load of the earlier visit. It succeeds, yet the page must not count as
  // loaded, since its section is no longer open.
  f.answer_overview(UnlockMode::Password);
  EXPECT_FALSE(f.page->loaded());
  f.ws->open_settings(3);
  // Coming back asks again; the late answer was already taken off the queue, so this is the new
  // visit's load.
  ASSERT_EQ(f.overviews.size(), 1u);
  auto done = std::move(f.overviews.front());
  done(std::unexpected(CodedError::internal()));
  EXPECT_FALSE(f.page->loaded());
  EXPECT_FALSE(f.page->notice().isEmpty());
  // The waits of the late load and of the failed one have both ended, so neither keeps the
  // workspace waiting.
  EXPECT_EQ(f.ws->wait_count(), 0u);
}

}  // namespace
}  // namespace korvane::desktop::workspace::security
