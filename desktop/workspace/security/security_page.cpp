/*
 * Keeps the state behind the security settings and turns the user's actions into asynchronous core
 * calls. A section change opens the page: open() resets the form and load() fetches the overview,
 * from which the mode, password block and recovery texts are derived on each read. Core calls go
 * through act(), which counts waits, drops answers that come after the page is destroyed and runs
 * a continuation that updates the state. Recovery moves through steps 0, 1 and 2, and
 * set_recovery_step() clears what the new step may not keep. Locking the vault discards the
 * overview, typed fields, words and sub-view.
 */
#include "desktop/workspace/security/security_page.h"

#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/lock/vault_lock.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/prompts/recovery_check.h"

namespace korvane::desktop::workspace::security {
namespace {
// Compared with the section number Navigation reports, so the two have to stay equal.
constexpr int kSecuritySection = 3;

QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Password mode shows the current and new fields with the change button, whatever was chosen.
// Combined mode without a choice defaults to keep and shows the same plus the choice items; with
// keep false it shows the current field and Remove instead. Platform mode without a choice shows
// the choice items alone, and with keep true adds the new field, the weakest hint and the button
// for setting a password.
PasswordBlock password_block(UnlockMode mode, std::optional<bool> keep_password) {
  PasswordBlock b;
  b.keep = keep_password.value_or(mode != UnlockMode::Platform);
  b.choice_items = mode != UnlockMode::Password;
  if (mode == UnlockMode::Password || b.keep) {
    b.current = mode != UnlockMode::Platform;
    b.fresh = true;
    b.weakest_hint = mode == UnlockMode::Platform;
    b.save = true;
    b.save_key = mode == UnlockMode::Platform ? "devices.vault_password.set" : "security.password.change";
  } else if (mode == UnlockMode::Combined) {
    b.current = true;
    b.remove = true;
  }
  return b;
}

// Runs over the longer text, reading missing bytes as 0, and gathers the differences in diff. The
// size check at the start is needed because of that padding: "ab" and "ab" followed by a zero byte
// differ in no compared byte, yet must not count as equal.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= unsigned(x ^ y);
  }
  return diff == 0;
}

SecurityPage::SecurityPage(WindowParts<Navigation, CoreActions> window, SecurityCalls calls,
                           std::shared_ptr<RecoveryCheck> recovery, VaultLock* lock, QString known_hosts_view,
                           QObject* parent)
    : QObject(parent),
      nav_(window.get<Navigation>()),
      actions_(window.get<CoreActions>()),
      calls_(std::move(calls)),
      recovery_(std::move(recovery)),
      lock_(lock),
      known_hosts_view_(std::move(known_hosts_view)) {
  // Entering the section (from the column, the palette, a link) opens the page.
  connect(&nav_.events(), &WindowEvents::changed, this, [this] {
    // No open settings becomes -1, the starting value of last_section_, so closing the settings
    // counts as leaving the section and entering them again reopens the page.
    const int now = nav_.settings_section() == kNoSettings ? -1 : int(nav_.settings_section());
    // The signal also comes when the section is the same; without this check such an event would
    // reset the open page and load it again.
    if (now == last_section_) return;
    last_section_ = now;
    if (now == kSecuritySection) open();
    else set_recovery_step(0);  // the words leave the screen with the page
  });
  if (lock_) connect(lock_, &VaultLock::changed, this, &SecurityPage::changed);
  if (lock_)
    connect(lock_, &VaultLock::locked, this, [this] {
      // Nothing of the vault stays in the page's state behind the lock.
      overview_.reset();
      clear_fields();
      set_recovery_step(0);
      sub_view_.clear();
      password_message_.reset();
      emit changed();
    });
}

SecurityPage::~SecurityPage() {
  *alive_ = false;
  // Sends recovery words still held through the wipe, which destroying the list would not do.
  set_recovery_step(0);
}

bool SecurityPage::vault_open() const { return nav_.vault_open(); }

QString SecurityPage::tr(const QString& key) const { return qs(i18n::tr(nav_.language(), key.toStdString())); }

QString SecurityPage::unlock_label() const {
  return tr(QStringLiteral("dialog.unlock.submit"));
}

QString SecurityPage::mode_text() const {
  if (!overview_) return {};
  switch (overview_->unlock_mode) {
    case UnlockMode::Platform: return tr(QStringLiteral("security.vault.mode_platform"));
    case UnlockMode::Password: return tr(QStringLiteral("security.vault.mode_password"));
    case UnlockMode::Combined: return tr(QStringLiteral("security.vault.mode_combined"));
  }
  return {};
}

// Until an overview is loaded every flag is false, so no part of the password block is offered.
PasswordBlock SecurityPage::block() const {
  if (!overview_) return {};
  return password_block(overview_->unlock_mode, keep_password_);
}

QString SecurityPage::save_label() const {
  const auto b = block();
  return b.save_key ? tr(QString::fromLatin1(b.save_key)) : QString();
}

QString SecurityPage::recovery_text() const {
  if (!overview_) return {};
  switch (overview_->recovery) {
    case RecoveryState::NotConfirmed: return tr(QStringLiteral("security.recovery.not_confirmed"));
    case RecoveryState::Confirmed: return tr(QStringLiteral("security.recovery.confirmed"));
    case RecoveryState::Unavailable: return tr(QStringLiteral("security.recovery.unavailable"));
  }
  return {};
}

QVariantList SecurityPage::lock_choices() const {
  QVariantList out;
  const LockSettings s = lock_ ? lock_->settings() : LockSettings{};
  const LockChoice now = current_choice(s);
  // Rows keep the order of auto_lock_choices(), since choose_lock() takes an index into that same
  // list.
  for (const auto& c : auto_lock_choices()) {
    QVariantMap row;
    QString id, label;
    switch (c.kind) {
      case LockChoice::AfterMinutes:
        id = QStringLiteral("auto-lock-%1").arg(c.minutes);
        label =
            qs(i18n::tr_filled(nav_.language(), "security.lock.after_minutes", "{count}", std::to_string(c.minutes)));
        break;
      case LockChoice::WithScreen:
        id = QStringLiteral("auto-lock-screen");
        label = tr(QStringLiteral("security.lock.with_screen"));
        break;
      case LockChoice::Never:
        id = QStringLiteral("auto-lock-never");
        label = tr(QStringLiteral("security.lock.never"));
        break;
    }
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("label"), label);
    // A stored minute value the page does not offer checks no radio.
    row.insert(QStringLiteral("checked"), c == now);
    out.push_back(row);
  }
  return out;
}

QString SecurityPage::lock_notice() const { return lock_ ? lock_->settings_notice() : QString(); }

void SecurityPage::set_notice(QString n) {
  notice_ = std::move(n);
  emit changed();
}

// Counts a wait, starts the call and passes its answer to then. The count drops before then runs,
// so a continuation can start a further action that refuses to run while busy. Nothing is emitted
// after the drop, so each continuation has to cause a changed signal itself, or the view keeps
// showing the page as busy.
template <class R, class Call, class Then>
void SecurityPage::act(Call call, Then then) {
  ++waits_;
  emit changed();
  // The weak pointer expires with the page's alive_, so a late answer returns before it touches
  // this.
  auto done = [this, alive = std::weak_ptr<bool>(alive_), then = std::move(then)](R r) mutable {
    if (!alive.lock()) return;
    --waits_;
    then(std::move(r));
  };
  actions_.run_core_action<R>(std::move(call), std::move(done));
}

// Resets the form before loading, so the view shows no status from an earlier visit while the
// answer is awaited.
void SecurityPage::open() {
  notice_.clear();
  overview_.reset();
  keep_password_.reset();
  password_message_.reset();
  sub_view_.clear();
  set_recovery_step(0);
  // The exchange runs before the conditions are tested, so a stored search is used up even when
  // the vault is closed or no model is registered, and does not reappear on a later visit.
  if (auto search = std::exchange(review_search_, std::nullopt); search && vault_open() && known_hosts_) {
    sub_view_ = QStringLiteral("known-hosts");
    // Called by name, so the registered model needs an invokable load taking one QString.
    QMetaObject::invokeMethod(known_hosts_.data(), "load", Q_ARG(QString, *search));
  }
  emit changed();
  load();
}

void SecurityPage::reveal_recovery() {
  reveal_ = true;
  // Read before open_settings(), because the section handler may update last_section_ during that
  // call and the page would then be opened twice. With the vault closed load() returns early and
  // reveal_ stays set, so the load after unlocking shows the words.
  const bool here = last_section_ == kSecuritySection;
  nav_.open_settings(kSecuritySection);
  // Already on the page, no section change opens it: open it here.
  if (here) open();
}

void SecurityPage::review_known_hosts(const QString& search) {
  // Stored before the move, because open() takes it from here and may run inside open_settings().
  // If it is still set afterwards, open() has not run yet.
  review_search_ = search;
  nav_.open_settings(kSecuritySection);
  // Already on the page, no section change opened it: open it here. A draft
  // question may hold the move; its continuation opens the page later.
  if (review_search_ && last_section_ == kSecuritySection) open();
}

// On another section nothing is needed, as entering this one loads the overview anyway.
void SecurityPage::vault_unlocked() {
  if (last_section_ == kSecuritySection) load();
}

void SecurityPage::load() {
  if (!vault_open() || !calls_.overview) return;
  notice_.clear();
  using R = Result<SecurityOverview>;
  act<R>([this](auto answer) { calls_.overview(std::move(answer)); }, [this](R r) {
    // An answer for a page left meanwhile is dropped.
    if (last_section_ != kSecuritySection) {
      // The request to show the words ends with the visit; left set, it would show them after a
      // later load.
      reveal_ = false;
      return emit changed();
    }
    if (r) overview_ = *r;
    else {
      overview_.reset();
      notice_ = qs(error_text(nav_.language(), r.error()));
    }
    emit changed();
    // The flag is cleared on failure too, so an error does not leave the words waiting for the
    // next load. show_recovery() still checks for other running waits and gives up if there are
    // any.
    if (std::exchange(reveal_, false) && r) show_recovery();
  });
}

void SecurityPage::unlock() {
  if (on_unlock) on_unlock();
}

// Changes only what the form shows; the vault is not touched until save or remove. Before the
// overview is loaded there is no mode to choose for, so the choice is ignored.
void SecurityPage::choose_keep(bool keep) {
  if (overview_) {
    keep_password_ = keep;
    password_message_.reset();
  }
  notice_.clear();
  emit changed();
}

// An index outside 0 to 2 is ignored. The slots are QPointers, so a field the view destroys reads
// as null and the users of fields_ must check for that.
void SecurityPage::attach_field(int index, CredentialField* f) {
  if (index >= 0 && index < 3) fields_[std::size_t(index)] = f;
}

// Has no range check of its own: i must be 0, 1 or 2.
CredentialField* SecurityPage::field(int i) const { return fields_[std::size_t(i)].data(); }

void SecurityPage::clear_fields() {
  for (auto& f : fields_)
    if (f) f->clear();
}

void SecurityPage::save_password() {
  if (!overview_ || !vault_open() || busy()) return;
  std::optional<SecretString> current;
  // Platform mode has no current password to ask for, so current stays nullopt. In the other modes
  // a missing field gives an empty secret, which is still sent as a value.
  if (overview_->unlock_mode != UnlockMode::Platform) current = field(0) ? field(0)->take_secret() : SecretString();
  SecretString next = field(1) ? field(1)->take_secret() : SecretString();
  SecretString repeat = field(2) ? field(2)->take_secret() : SecretString();
  if (!same_secret(next.view(), repeat.view())) {
    // Nothing is sent; the taken texts wipe themselves here.
    set_notice(tr(QStringLiteral("security.password.mismatch")));
    emit focusRequested(QStringLiteral("security-password-new"));
    return;
  }
  // The repeat has served its purpose once compared, so it is cleared before the call starts.
  repeat.clear();
  change_password(std::move(current), std::move(next), false);
}

void SecurityPage::remove_password() {
  if (!overview_ || !vault_open() || busy()) return;
  SecretString current = field(0) ? field(0)->take_secret() : SecretString();
  // No next value means the password goes away; the true flag only selects the message shown on
  // success.
  change_password(std::move(current), std::nullopt, true);
}

void SecurityPage::change_password(std::optional<SecretString> current, std::optional<SecretString> next, bool removal) {
  if (!calls_.change_password) return;
  notice_.clear();
  using R = Result<void>;
  // current and next are this function's own parameters, captured by reference, so the call must
  // run before change_password() returns.
  auto call = [this, &current, &next](auto answer) {
    calls_.change_password(std::move(current), std::move(next), std::move(answer));
  };
  act<R>(std::move(call), [this, removal](R r) {
                           // Nothing typed during the wait stays.
                           clear_fields();
                           if (!r) {
                             const auto code = r.error().code;
                             // Two codes get a text that fits this form, vault_locked the
                             // wrong-password one and invalid_input the length one; the rest use
                             // the general error text.
                             set_notice(code == ErrorCode::vault_locked ? tr(QStringLiteral("dialog.unlock.wrong"))
                                        : code == ErrorCode::invalid_input
                                            ? tr(QStringLiteral("workspace.vault_password_length"))
                                            : qs(error_text(nav_.language(), r.error())));
                             return;
                           }
                           notice_.clear();
                           // load() below clears notice_ but not password_message_, so the success
                           // message outlasts the reload.
                           password_message_ = tr(removal ? QStringLiteral("security.password.removed")
                                                          : QStringLiteral("security.password.saved"));
                           // Drops the user's choice, so the block follows the default of the mode
                           // that the reload brings.
                           keep_password_.reset();
                           emit changed();
                           load();
                         });
}

// Step 1 may keep the words and step 2 the labels and typed answers; any other step clears both.
// Repeating step 0 is harmless, which lets the lock, open and leave paths call it without
// checking.
void SecurityPage::set_recovery_step(int step) {
  if (step != 1) {
    // The words leave the screen with their step, overwritten first.
    for (auto& w : recovery_words_) wipe(w);
    recovery_words_.clear();
  }
  if (step != 2) {
    recovery_labels_.clear();
    for (auto& f : recovery_fields_)
      if (f) f->clear();
  }
  recovery_step_ = step;
  emit changed();
}

void SecurityPage::show_recovery() {
  if (!vault_open() || !recovery_ || busy()) return;
  notice_.clear();
  using R = Result<SecretString>;
  act<R>([this](auto answer) { recovery_->words(std::move(answer)); }, [this](R r) {
    if (!r) {
      set_recovery_step(0);
      return set_notice(qs(error_text(nav_.language(), r.error())));
    }
    QStringList words = recovery_word_list(r->view());
    if (words.isEmpty()) return open();  // nothing left to show: the page as it is now
    recovery_words_ = std::move(words);
    recovery_step_ = 1;
    emit changed();
  });
}

void SecurityPage::recovery_continue() {
  if (recovery_step_ != 1 || !recovery_ || busy()) return;
  // The words go before the challenge is requested, so they are not on screen while three are
  // asked back, and a failed request ends at step 0.
  set_recovery_step(0);
  using R = Result<std::array<std::uint8_t, 3>>;
  act<R>([this](auto answer) { recovery_->challenge(std::move(answer)); }, [this](R r) {
    if (!r) {
      set_notice(qs(error_text(nav_.language(), r.error())));
      return emit focusRequested(QStringLiteral("security-show-words"));
    }
    set_recovery_step(2);
    // Positions count from 0 and labels from 1: position 4 is asked for as word 5.
    for (auto pos : *r)
      recovery_labels_ << qs(
          i18n::tr_filled(nav_.language(), "keys.recovery.word", "{number}", std::to_string(pos + 1)));
    // set_recovery_step(2) has already signalled, but with the labels still empty, so the view
    // needs a second signal.
    emit changed();
  });
}

void SecurityPage::attach_recovery_field(int index, CredentialField* f) {
  if (index >= 0 && index < 3) recovery_fields_[std::size_t(index)] = f;
}

void SecurityPage::recovery_submit() {
  if (recovery_step_ != 2 || !recovery_ || busy()) return;
  std::array<SecretString, 3> words;
  for (std::size_t i = 0; i < 3; ++i)
    if (recovery_fields_[i]) words[i] = recovery_fields_[i]->take_secret();
  if (!vault_open()) return;  // the words wipe themselves here
  notice_.clear();
  using R = Result<void>;
  // words is a local captured by reference, so the call has to move it out before
  // recovery_submit() returns.
  act<R>([this, &words](auto answer) { recovery_->confirm(std::move(words), std::move(answer)); }, [this](R r) {
    // Right or wrong, the challenge is used up.
    set_recovery_step(0);
    if (!r) {
      set_notice(r.error().code == ErrorCode::vault_locked ? tr(QStringLiteral("keys.recovery.retry"))
                                                           : qs(error_text(nav_.language(), r.error())));
      return emit focusRequested(QStringLiteral("security-show-words"));
    }
    // Only starts the reload; the callback after it runs at once, while overview_ still holds the
    // state from before the confirmation.
    load();
    if (on_recovery_confirmed) on_recovery_confirmed();
  });
}

void SecurityPage::recovery_back() {
  if (busy()) return;
  set_recovery_step(0);
  emit focusRequested(QStringLiteral("security-show-words"));
}

void SecurityPage::set_host_key_checking(int mode) {
  // Only 0 and 1 can be set; 2 is what host_key_checking() reports while nothing is loaded.
  // Choosing the mode already in force makes no call.
  if (mode < 0 || mode > 1 || !vault_open() || !overview_ || mode == overview_->host_key_checking || busy()) return;
  if (!calls_.set_host_key_checking) return;
  notice_.clear();
  using R = Result<std::uint8_t>;
  act<R>([this, mode](auto answer) { calls_.set_host_key_checking(std::uint8_t(mode), std::move(answer)); }, [this](R r) {
    // overview_ is tested again because a lock during the wait may have reset it. The value shown
    // is the one the core answered with, not the one requested.
    if (r && overview_) overview_->host_key_checking = *r;
    if (!r) notice_ = qs(error_text(nav_.language(), r.error()));
    emit changed();
  });
}

void SecurityPage::choose_lock(int index) {
  const auto choices = auto_lock_choices();
  if (index < 0 || std::size_t(index) >= choices.size() || !lock_ || !vault_open() || busy()) return;
  notice_.clear();
  using R = Result<void>;
  act<R>([this, choice = choices[std::size_t(index)]](auto answer) { lock_->choose(choice, std::move(answer)); },
         [this](R r) {
    if (!r) notice_ = qs(error_text(nav_.language(), r.error()));
    // The page keeps no copy of the choice: this signal makes the view read lock_choices() again,
    // which takes it from the lock's settings, also after a failure.
    emit changed();
  });
}

void SecurityPage::lock_now() {
  // The same road as the menu's Lock: an unsaved draft asks first.
  nav_.lock_with_draft_guard();
}

void SecurityPage::open_known_hosts() {
  if (!vault_open()) return;
  sub_view_ = QStringLiteral("known-hosts");
  // The stored keys read afresh, unfiltered; the page stays where it is.
  if (known_hosts_) QMetaObject::invokeMethod(known_hosts_.data(), "load", Q_ARG(QString, QString()));
  emit changed();
}

void SecurityPage::close_sub_view() {
  sub_view_.clear();
  emit changed();
  emit focusRequested(QStringLiteral("review-known-hosts"));
}

// One press closes one layer, the sub-view before a recovery step beneath it. During a wait the
// recovery step stays open and the result is false.
bool SecurityPage::escape() {
  if (!sub_view_.isEmpty()) {
    close_sub_view();
    return true;
  }
  if (recovery_step_ != 0 && !busy()) {
    recovery_back();
    return true;
  }
  return false;
}

}  // namespace korvane::desktop::workspace::security
