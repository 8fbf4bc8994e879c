/*
 * Drives the opening of the vault and the questions asked on the way. An open starts without a
 * password; finish reads the answer and either unlocks, asks for a password, a first password or
 * the recovery phrase, or gives up with a notice. What is submitted goes back into an open and
 * ends in finish again. Work queued in waiting_ stays there through the questions and is resumed
 * with true on success, or with false on a cancel or a refusal that no question can solve.
 */
#include "desktop/workspace/lock/lock_screen.h"

#include "common/crypto/argon2id.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace {
namespace {
QString text(i18n::Language lang, const char* key) { return QString::fromStdString(i18n::tr(lang, key)); }

// The length line under a new password; none while the field is empty.
const char* length_key(PasswordVerdict v) {
  switch (v) {
    case PasswordVerdict::empty: return nullptr;
    case PasswordVerdict::too_short: return "security.password.too_short";
    case PasswordVerdict::too_long: return "security.password.too_long";
    case PasswordVerdict::acceptable: return "security.password.length_ok";
  }
  return nullptr;
}
}  // namespace

PasswordVerdict vault_password_verdict(std::string_view password) {
  if (password.empty()) return PasswordVerdict::empty;
  auto n = crypto::normalize_password(password);  // wiped when it goes
  if (n) return PasswordVerdict::acceptable;
  // Each refusal other than too_long is reported as too short.
  return n.error() == crypto::PasswordRefusal::too_long ? PasswordVerdict::too_long : PasswordVerdict::too_short;
}

bool repetition_mismatch(std::string_view password, std::string_view repetition) {
  if (repetition.empty() || repetition == password) return false;
  // With the password "abcdef", the repetition "abc" is still being typed and shows nothing, while
  // "abd" and the longer "abcdefg" count as a mismatch.
  return !(repetition.size() < password.size() && password.starts_with(repetition));
}

LockScreen::LockScreen(LockState& window, Opener open, QObject* parent)
    : QObject(parent),
      lock_state_(window),
      lang_(window.language()),
      open_(std::move(open)) {
  translate();
  // The lock screen can show after a switch of language: it speaks the new one.
  connect(&window.events(), &WindowEvents::languageChanged, this, [this] {
    lang_ = lock_state_.language();
    translate();
    emit changed();
  });
}

// Stores only the fixed labels. The prompt's title, body, field labels and submit label are made
// from lang_ at each read, so the changed signal is enough to renew them.
void LockScreen::translate() {
  title_ = text(lang_, "lock.screen.title");
  hint_ = text(lang_, "security.lock.hint");
  unlock_label_ = text(lang_, "dialog.unlock.submit");
  cancel_label_ = text(lang_, "action.cancel");
  rules_line_ = text(lang_, "workspace.vault_password_length");
  recovery_label_ = text(lang_, "dialog.unlock.recovery");
}

LockScreen::~LockScreen() {
  *alive_ = false;
  // The waiting work goes with its callbacks unanswered: their owners go too.
  waiting_.clear();
}

void LockScreen::set_notice(QString t) {
  if (t == notice_) return;
  notice_ = std::move(t);
  emit notice_changed();
}

QString LockScreen::prompt_q() const {
  switch (prompt_) {
    case Prompt::unlock: return QStringLiteral("unlock");
    case Prompt::create: return QStringLiteral("create");
    case Prompt::recovery: return QStringLiteral("recovery");
    case Prompt::none: break;
  }
  return {};
}

QString LockScreen::prompt_title() const {
  return prompt_ == Prompt::create ? text(lang_, "security.password.create_title") : text(lang_, "dialog.unlock.title");
}
QString LockScreen::prompt_body() const {
  if (prompt_ == Prompt::recovery) return text(lang_, "devices.recovery_key.body");
  return prompt_ == Prompt::create ? text(lang_, "dialog.create_vault.body") : QString();
}
QStringList LockScreen::field_labels() const {
  if (prompt_ == Prompt::create) return {text(lang_, "security.password.new"), text(lang_, "security.password.repeat")};
  if (prompt_ == Prompt::recovery) return {text(lang_, "devices.join.recovery_words")};
  return {text(lang_, "common.vault_password")};
}
QString LockScreen::submit_label() const {
  return prompt_ == Prompt::create ? text(lang_, "security.password.create") : text(lang_, "dialog.unlock.submit");
}

// Null for an index out of range, a field not yet attached or one already destroyed, so callers
// check before use.
CredentialField* LockScreen::field(int i) const { return i >= 0 && i < 2 ? fields_[std::size_t(i)].data() : nullptr; }

void LockScreen::start() {
  lock_state_.set_locked(true);
  open(std::nullopt);
}

void LockScreen::unlock() {
  if (busy_) return;
  set_notice({});
  open(std::nullopt);
}

void LockScreen::when_unlocked(Resume resume) {
  // Queued before the open starts, so that an answer given at once finds it. With an open running
  // or a question showing, it simply waits for that one to end.
  waiting_.push_back(std::move(resume));
  if (!held_ && !busy_ && prompt_ == Prompt::none) unlock();
}

void LockScreen::hold() {
  // Work in waiting_ is kept and resumes with the next successful open.
  held_ = true;
  // A question of an earlier open, and what was typed into it, goes.
  for (auto& f : fields_)
    if (f) f->clear();
  prompt_ = Prompt::none;
  prompt_error_.clear();
  set_notice({});
  emit changed();
}

void LockScreen::attach_field(int index, CredentialField* f) {
  if (index < 0 || index > 1) return;
  fields_[std::size_t(index)] = f;
  fields_changed();
}

void LockScreen::fields_changed() {
  // Told once per question, at the first character; the flag is set before the call, and ask
  // resets it.
  if (prompt_ == Prompt::unlock && !typing_told_ && typing_started_ && field(0) && field(0)->length() > 0) {
    typing_told_ = true;
    typing_started_();
  }
  QString length, mismatch;
  bool ok = false;
  if (prompt_ == Prompt::create) {
    // Copies, not takes: the fields must keep their text while the user types.
    SecretString a = field(0) ? field(0)->copy_secret() : SecretString();
    SecretString b = field(1) ? field(1)->copy_secret() : SecretString();
    const auto verdict = vault_password_verdict(a.view());
    if (const char* key = length_key(verdict)) length = text(lang_, key);
    ok = verdict == PasswordVerdict::acceptable;
    if (repetition_mismatch(a.view(), b.view())) mismatch = text(lang_, "security.password.mismatch");
  }
  // This runs on each change of a field, so the view is signalled only when a line or the verdict
  // differs.
  if (length == length_line_ && mismatch == mismatch_line_ && ok == length_ok_) return;
  length_line_ = length, mismatch_line_ = mismatch, length_ok_ = ok;
  emit changed();
}

void LockScreen::submit() {
  if (busy_ || prompt_ == Prompt::none) return;
  if (prompt_ == Prompt::unlock) {
    // Passed on as typed, an empty text too: the core answers for it.
    SecretString pw = field(0) ? field(0)->take_secret() : SecretString();
    open(std::move(pw));
    return;
  }
  if (prompt_ == Prompt::recovery) {
    SecretString phrase = field(0) ? field(0)->take_secret() : SecretString();
    if (phrase.empty()) return;  // nothing typed yet: no attempt
    open_with_phrase(std::move(phrase));
    return;
  }
  // Checked on copies, so that a refused password stays in the fields for correction.
  SecretString a = field(0) ? field(0)->copy_secret() : SecretString();
  SecretString b = field(1) ? field(1)->copy_secret() : SecretString();
  const auto verdict = vault_password_verdict(a.view());
  if (verdict != PasswordVerdict::acceptable || a.view() != b.view()) {
    // The question stays, with its fields, and names what to correct.
    const char* key = verdict == PasswordVerdict::empty        ? "workspace.vault_password_length"
                      : verdict == PasswordVerdict::acceptable ? "security.password.mismatch"
                                                               : length_key(verdict);
    prompt_error_ = text(lang_, key);
    // With an acceptable password only the repetition is wrong, so the focus goes to field 1;
    // otherwise it goes to field 0.
    if (auto* f = field(verdict == PasswordVerdict::acceptable ? 1 : 0)) f->forceActiveFocus();
    emit changed();
    return;
  }
  a.clear(), b.clear();
  // field(0) cannot be null here: without it the copy would have been empty and refused above.
  SecretString pw = field(0)->take_secret();
  if (auto* f = field(1)) f->clear();
  open(std::move(pw));
}

void LockScreen::use_recovery() {
  if (busy_ || !recovery_offered()) return;
  set_notice({});
  ask(Prompt::recovery);
}

void LockScreen::cancel() {
  if (prompt_ == Prompt::none) return;
  if (prompt_ == Prompt::recovery) {
    // Back to the password: the phrase was one way of answering it.
    set_notice({});
    ask(Prompt::unlock);
    return;
  }
  for (auto& f : fields_)
    if (f) f->clear();
  prompt_ = Prompt::none;
  prompt_error_.clear();
  emit changed();
  // The opening that asked is given up; what waited for it hears so.
  resume_all(false);
}

void LockScreen::ask(Prompt p) {
  // A fresh question: earlier entries and errors go.
  for (auto& f : fields_)
    if (f) f->clear();
  // The same question asked again, as after a wrong password, brings no new prompt to the view, so
  // the focus is put back on the first field here.
  const bool same = p == prompt_;
  prompt_ = p;
  typing_told_ = false;
  prompt_error_.clear();
  length_line_.clear(), mismatch_line_.clear(), length_ok_ = false;
  emit changed();
  if (same)
    if (auto* f = field(0)) f->forceActiveFocus();
}

void LockScreen::open_with_phrase(SecretString phrase) {
  busy_ = true;
  // Lets finish tell a refused phrase from a refused password, since both come back as
  // vault_locked.
  phrase_tried_ = true;
  prompt_error_.clear();
  emit changed();
  phrase_open_(std::move(phrase), [this, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish(true, std::move(r));
  });
}

void LockScreen::open(std::optional<SecretString> password) {
  if (!open_) return;
  busy_ = true;
  phrase_tried_ = false;
  prompt_error_.clear();
  emit changed();
  // Tells finish whether the user gave a password: only then is a refusal shown as a wrong one.
  const bool attempted = password.has_value();
  open_(std::move(password), [this, attempted, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish(attempted, std::move(r));
  });
}

void LockScreen::finish(bool attempted, Result<void> r) {
  // Cleared first, because resumed work may call when_unlocked or unlock, and both look at busy_.
  busy_ = false;
  if (r) {
    unlocked_once_ = true;
    held_ = false;
    prompt_ = Prompt::none;
    for (auto& f : fields_)
      if (f) f->clear();
    set_notice({});
    lock_state_.set_vault_open(true);
    lock_state_.set_locked(false);
    emit changed();
    emit unlocked();
    resume_all(true);
    return;
  }
  lock_state_.set_opening(false);
  const auto code = r.error().code;
  // The exchange resets the flag whatever the error is, so it cannot colour a later answer. ask
  // leaves the notice alone, which is why the notice is set after it.
  if (std::exchange(phrase_tried_, false) && code == ErrorCode::vault_locked) {
    ask(Prompt::recovery);
    set_notice(text(lang_, "devices.join.wrong_recovery"));
    return;
  }
  // A new vault is offered only if this screen has never unlocked one and the refusal says there
  // is none.
  const bool first_vault = !unlocked_once_ && r.error().detail("vault") == "none";
  if (code == ErrorCode::vault_locked) {
    ask(first_vault ? Prompt::create : Prompt::unlock);
    set_notice(attempted ? text(lang_, "dialog.unlock.wrong") : QString());
    return;
  }
  if (code == ErrorCode::invalid_input && attempted && first_vault) {
    ask(Prompt::create);
    set_notice(text(lang_, "workspace.vault_password_length"));
    return;
  }
  // No question helps here; the notice says what happened.
  prompt_ = Prompt::none;
  emit changed();
  const char* key = code == ErrorCode::key_unavailable ? "workspace.vault_key_unavailable"
                    : code == ErrorCode::invalid_input ? "workspace.vault_input_invalid"
                                                       : nullptr;
  set_notice(key ? text(lang_, key) : QString::fromStdString(error_text(lang_, r.error())));
  resume_all(false);
}

void LockScreen::resume_all(bool ok) {
  // The list is moved out before the calls: a callback that queues new work through when_unlocked
  // adds to an empty waiting_ and not to the list being walked.
  auto waiting = std::exchange(waiting_, {});
  for (auto& w : waiting)
    if (w) w(ok);
}

}  // namespace korvane::desktop::workspace
