#pragma once
// The lock screen's model: the texts it shows, the unlock action, and the two
// password questions it asks above itself (the vault's password, or a first
// password for a new vault). The vault opening itself is handed in; work that
// waits for the vault (a host save) resumes after the next successful open.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "common/coded_error.h"
#include "common/secret.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/lock_state.h"

namespace korvane::desktop::workspace {

class CredentialField;

class LockScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(QString unlockLabel READ unlock_label NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY notice_changed)
  Q_PROPERTY(QString prompt READ prompt_q NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString promptTitle READ prompt_title NOTIFY changed)
  Q_PROPERTY(QString promptBody READ prompt_body NOTIFY changed)
  Q_PROPERTY(QStringList fieldLabels READ field_labels NOTIFY changed)
  Q_PROPERTY(QString submitLabel READ submit_label NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancel_label NOTIFY changed)
  Q_PROPERTY(QString rulesLine READ rules_line NOTIFY changed)
  Q_PROPERTY(QString lengthLine READ length_line NOTIFY changed)
  Q_PROPERTY(bool lengthOk READ length_ok NOTIFY changed)
  Q_PROPERTY(QString mismatchLine READ mismatch_line NOTIFY changed)
  Q_PROPERTY(QString promptError READ prompt_error NOTIFY changed)
  Q_PROPERTY(bool recoveryOffered READ recovery_offered NOTIFY changed)
  Q_PROPERTY(QString recoveryLabel READ recovery_label NOTIFY changed)

public:
  enum class Prompt { none, unlock, create, recovery };
  // Opens the vault with the password (none: the keyring key) and answers on the
  // UI thread. A refusal for want of a password carries the detail "vault".
  using Opener = std::function<void(std::optional<SecretString>, std::function<void(Result<void>)>)>;
  // Opens the vault with its recovery phrase; a phrase that does not open it is
  // refused with "core.vault_locked".
  using PhraseOpener = std::function<void(SecretString, std::function<void(Result<void>)>)>;
  // Work waiting for the vault: true once it is open, false when the open was
  // given up (cancelled or refused for another reason).
  using Resume = std::function<void(bool)>;

  LockScreen(LockState& window, Opener open, QObject* parent = nullptr);
  ~LockScreen() override;

  QString title() const { return title_; }
  QString hint() const { return hint_; }
  QString unlock_label() const { return unlock_label_; }
  QString notice() const { return notice_; }
  void set_notice(QString text);
  Prompt prompt() const { return prompt_; }
  QString prompt_q() const;
  bool busy() const { return busy_; }
  QString prompt_title() const;
  QString prompt_body() const;
  QStringList field_labels() const;
  QString submit_label() const;
  QString cancel_label() const { return cancel_label_; }
  QString rules_line() const { return rules_line_; }
  QString length_line() const { return length_line_; }
  bool length_ok() const { return length_ok_; }
  QString mismatch_line() const { return mismatch_line_; }
  QString prompt_error() const { return prompt_error_; }
  // The unlock question offers the recovery phrase when it can be used.
  bool recovery_offered() const { return prompt_ == Prompt::unlock && phrase_open_ != nullptr; }
  QString recovery_label() const { return recovery_label_; }
  void set_phrase_opener(PhraseOpener open) { phrase_open_ = std::move(open); }
  // Asked once a question's password starts being typed, so the open can make ready ahead.
  void set_typing_started(std::function<void()> started) { typing_started_ = std::move(started); }

  // The start: locked, then the open without a password.
  void start();
  // The unlock button: clears the notice and opens without a password.
  Q_INVOKABLE void unlock();
  // The password fields of the open question, by position.
  Q_INVOKABLE void attach_field(int index, korvane::desktop::workspace::CredentialField* field);
  // Recomputes the password rules from the fields (on every change).
  Q_INVOKABLE void fields_changed();
  // Submit (the button, Enter in the last field) and Cancel (the button, Escape).
  Q_INVOKABLE void submit();
  Q_INVOKABLE void cancel();
  // From the unlock question to the recovery phrase's.
  Q_INVOKABLE void use_recovery();
  // Runs `resume` after the next successful open; starts one when none runs,
  // unless the user locked: then only the unlock button opens.
  void when_unlocked(Resume resume);
  // The user (or the timed or screen lock) locked the workspace.
  void hold();
  bool held() const { return held_; }

signals:
  void notice_changed();
  void changed();
  // The vault is open: the pages reload from the host book.
  void unlocked();

private:
  // Its texts in the window's language (again after a switch).
  void translate();
  void open(std::optional<SecretString> password);
  void open_with_phrase(SecretString phrase);
  void finish(bool attempted, Result<void> r);
  void ask(Prompt p);
  void resume_all(bool ok);
  CredentialField* field(int i) const;

  LockState& lock_state_;
  i18n::Language lang_;
  Opener open_;
  PhraseOpener phrase_open_;
  std::function<void()> typing_started_;
  bool typing_told_ = false;  // for the question shown
  QString title_, hint_, unlock_label_, cancel_label_, rules_line_, recovery_label_, notice_;
  Prompt prompt_ = Prompt::none;
  bool busy_ = false;
  bool unlocked_once_ = false;
  bool phrase_tried_ = false;  // the open that runs was given the recovery phrase
  bool held_ = false;
  std::array<QPointer<CredentialField>, 2> fields_;
  QString length_line_, mismatch_line_, prompt_error_;
  bool length_ok_ = false;
  std::vector<Resume> waiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The vault's password rule as the first-password question shows it.
enum class PasswordVerdict { empty, too_short, too_long, acceptable };
PasswordVerdict vault_password_verdict(std::string_view password);
// Whether the repetition shows the mismatch line: not empty, different, and not
// a proper prefix of the new password (still being typed).
bool repetition_mismatch(std::string_view password, std::string_view repetition);

}  // namespace korvane::desktop::workspace
