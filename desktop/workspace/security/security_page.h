#pragma once
// The security section of the settings: how the vault unlocks and its
// password block, the recovery words (shown once, then three of them asked
// back), the host key checking of the vault, the lock settings with "Lock
// now", and the slot where the known hosts list opens. Each action begins a
// wait, makes one core call and shows its outcome on the page. Touched on the
// UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/coded_error.h"
#include "common/secret.h"
#include "core/hostbook/security_calls.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {

class CredentialField;
class RecoveryCheck;
class VaultLock;

namespace security {

using core::hostbook::RecoveryState;
using core::hostbook::SecurityOverview;
using core::hostbook::UnlockMode;

// The page's core calls; each answers on the UI thread.
struct SecurityCalls {
  std::function<void(std::function<void(Result<SecurityOverview>)>)> overview;
  std::function<void(std::optional<SecretString> current, std::optional<SecretString> next,
                     std::function<void(Result<void>)>)>
      change_password;
  std::function<void(std::uint8_t, std::function<void(Result<std::uint8_t>)>)> set_host_key_checking;
};

// What the password block shows for a mode and the user's choice (none: not chosen yet).
struct PasswordBlock {
  bool choice_items = false;  // never store / store at every start
  bool keep = false;          // the item selected
  bool current = false, fresh = false, weakest_hint = false, save = false, remove = false;
  const char* save_key = nullptr;
};
PasswordBlock password_block(UnlockMode mode, std::optional<bool> keep_password);
// Two texts are the same password only when their bytes are; the comparison
// does not stop at the first difference.
bool same_secret(std::string_view a, std::string_view b);

class SecurityPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool vaultOpen READ vault_open NOTIFY changed)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString unlockLabel READ unlock_label NOTIFY changed)
  Q_PROPERTY(QString modeText READ mode_text NOTIFY changed)
  Q_PROPERTY(int unlockMode READ unlock_mode NOTIFY changed)
  Q_PROPERTY(bool showChoice READ show_choice NOTIFY changed)
  Q_PROPERTY(bool keepPassword READ keep_password NOTIFY changed)
  Q_PROPERTY(bool showCurrent READ show_current NOTIFY changed)
  Q_PROPERTY(bool showNew READ show_new NOTIFY changed)
  Q_PROPERTY(bool showWeakest READ show_weakest NOTIFY changed)
  Q_PROPERTY(bool showSave READ show_save NOTIFY changed)
  Q_PROPERTY(QString saveLabel READ save_label NOTIFY changed)
  Q_PROPERTY(bool showRemove READ show_remove NOTIFY changed)
  Q_PROPERTY(bool hasPasswordMessage READ has_password_message NOTIFY changed)
  Q_PROPERTY(QString passwordMessage READ password_message NOTIFY changed)
  Q_PROPERTY(QString recoveryText READ recovery_text NOTIFY changed)
  Q_PROPERTY(bool showRecoveryButton READ show_recovery_button NOTIFY changed)
  // 0 none, 1 the words shown, 2 three of them asked back.
  Q_PROPERTY(int recoveryStep READ recovery_step NOTIFY changed)
  Q_PROPERTY(QStringList recoveryWords READ recovery_words NOTIFY changed)
  Q_PROPERTY(QStringList recoveryLabels READ recovery_labels NOTIFY changed)
  Q_PROPERTY(int hostKeyChecking READ host_key_checking NOTIFY changed)
  // {id, label, checked} per lock choice, in the order drawn.
  Q_PROPERTY(QVariantList lockChoices READ lock_choices NOTIFY changed)
  Q_PROPERTY(QString lockNotice READ lock_notice NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  // "" or "known-hosts": the sub-view shown in place of the page's sections.
  Q_PROPERTY(QString subView READ sub_view NOTIFY changed)
  // The known hosts view's file when the program has it, else "".
  Q_PROPERTY(QString knownHostsView READ known_hosts_view CONSTANT)
  // The known hosts view's own model, once its page registers it.
  Q_PROPERTY(QObject* knownHosts READ known_hosts NOTIFY changed)

public:
  SecurityPage(WindowParts<Navigation, CoreActions> window,
               SecurityCalls calls, std::shared_ptr<RecoveryCheck> recovery, VaultLock* lock,
               QString known_hosts_view, QObject* parent = nullptr);
  ~SecurityPage() override;

  bool vault_open() const;
  bool loaded() const { return overview_.has_value(); }
  bool busy() const { return waits_ > 0; }
  QString unlock_label() const;
  QString mode_text() const;
  int unlock_mode() const { return overview_ ? int(overview_->unlock_mode) : -1; }
  bool show_choice() const { return block().choice_items; }
  bool keep_password() const { return block().keep; }
  bool show_current() const { return block().current; }
  bool show_new() const { return block().fresh; }
  bool show_weakest() const { return block().weakest_hint; }
  bool show_save() const { return block().save; }
  QString save_label() const;
  bool show_remove() const { return block().remove; }
  bool has_password_message() const { return password_message_.has_value(); }
  QString password_message() const { return password_message_.value_or(QString()); }
  QString recovery_text() const;
  bool show_recovery_button() const { return overview_ && overview_->recovery == RecoveryState::NotConfirmed; }
  int recovery_step() const { return recovery_step_; }
  QStringList recovery_words() const { return recovery_words_; }
  QStringList recovery_labels() const { return recovery_labels_; }
  int host_key_checking() const { return overview_ ? overview_->host_key_checking : 2; }
  QVariantList lock_choices() const;
  QString lock_notice() const;
  QString notice() const { return notice_; }
  QString sub_view() const { return sub_view_; }
  QString known_hosts_view() const { return known_hosts_view_; }
  QObject* known_hosts() const { return known_hosts_.data(); }
  void set_known_hosts(QObject* model) {
    known_hosts_ = model;
    emit changed();
  }

  // Entering the section: a fresh form, the status loaded anew.
  void open();
  // The security settings opened afresh with their known hosts shown,
  // filtered by `search` (a server as a refusal named it).
  void review_known_hosts(const QString& search);
  // The vault was opened (by this page's button or elsewhere): the page reloads.
  void vault_unlocked();
  std::function<void()> on_unlock;
  // The recovery words were confirmed here (a page that waited for them goes on).
  std::function<void()> on_recovery_confirmed;

  Q_INVOKABLE QString tr(const QString& key) const;
  Q_INVOKABLE void unlock();
  Q_INVOKABLE void choose_keep(bool keep);
  // 0 current, 1 new, 2 repeat.
  Q_INVOKABLE void attach_field(int index, korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void save_password();
  Q_INVOKABLE void remove_password();
  Q_INVOKABLE void show_recovery();
  // From another page: this page opened with the recovery words shown, once
  // what it shows is loaded.
  void reveal_recovery();
  Q_INVOKABLE void recovery_continue();
  Q_INVOKABLE void attach_recovery_field(int index, korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void recovery_submit();
  Q_INVOKABLE void recovery_back();
  Q_INVOKABLE void set_host_key_checking(int mode);
  Q_INVOKABLE void choose_lock(int index);
  Q_INVOKABLE void lock_now();
  Q_INVOKABLE void open_known_hosts();
  Q_INVOKABLE void close_sub_view();
  // Escape on the page: closes the known hosts or the recovery words; false when neither is open.
  bool escape();

signals:
  void changed();
  // An element the view gives the keyboard to ("security-show-words", a field).
  void focusRequested(const QString& element);

private:
  PasswordBlock block() const;
  void load();
  // Runs a core call behind the window's wait; `then` gets its answer in the window.
  template <class R, class Call, class Then>
  void act(Call call, Then then);
  void set_notice(QString n);
  void change_password(std::optional<SecretString> current, std::optional<SecretString> next, bool removal);
  void clear_fields();
  void set_recovery_step(int step);
  CredentialField* field(int i) const;

  Navigation& nav_;
  CoreActions& actions_;
  SecurityCalls calls_;
  std::shared_ptr<RecoveryCheck> recovery_;
  QPointer<VaultLock> lock_;
  QString known_hosts_view_;
  QPointer<QObject> known_hosts_;
  std::optional<QString> review_search_;  // the known hosts to show once the page opens
  std::optional<SecurityOverview> overview_;
  std::optional<bool> keep_password_;
  std::optional<QString> password_message_;
  std::array<QPointer<CredentialField>, 3> fields_;
  std::array<QPointer<CredentialField>, 3> recovery_fields_;
  int recovery_step_ = 0;
  bool reveal_ = false;  // the words to show once the page has loaded
  QStringList recovery_words_, recovery_labels_;
  QString notice_;
  QString sub_view_;
  int waits_ = 0;
  int last_section_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace security
}  // namespace korvane::desktop::workspace
