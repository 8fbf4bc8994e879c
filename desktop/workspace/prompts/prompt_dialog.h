#pragma once
// The prompt dialog: one question of the core, as the modal slot shows it.
// Built from the question the prompt channel hands over (`PromptDialog::open`);
// every button press and submit answers it once through the question's reply.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/bridge/prompt_channel.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/prompts/recovery_check.h"

namespace korvane::desktop::workspace {

class CredentialField;

enum class ButtonRole : std::uint8_t { cancel, secondary, save, confirm, submit };

class PromptDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString routeLine READ route_line CONSTANT)
  Q_PROPERTY(QString sessionName READ session_name CONSTANT)
  Q_PROPERTY(QStringList paragraphs READ paragraphs CONSTANT)
  // The paragraphs whose last line is a key's fingerprint, drawn in the monospace font.
  Q_PROPERTY(QVariantList paragraphMono READ paragraph_mono CONSTANT)
  Q_PROPERTY(QStringList fieldLabels READ field_labels CONSTANT)
  Q_PROPERTY(QVariantList fieldEcho READ field_echo CONSTANT)
  Q_PROPERTY(QString serverLabel READ server_label CONSTANT)
  Q_PROPERTY(QStringList serverLines READ server_lines CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QVariantList buttons READ buttons CONSTANT)
  Q_PROPERTY(int saveOffer READ save_offer NOTIFY offer_changed)
  Q_PROPERTY(QString saveLabel READ save_label NOTIFY offer_changed)
  Q_PROPERTY(QString saveHint READ save_hint NOTIFY offer_changed)
  Q_PROPERTY(bool savePassword READ save_password WRITE set_save_password NOTIFY save_password_changed)
  Q_PROPERTY(bool answered READ answered NOTIFY finished)
  Q_PROPERTY(QString error READ error NOTIFY error_changed)
  // The recovery words inside the password question: 0 not shown, 1 the words, 2 the check.
  Q_PROPERTY(int recoveryStep READ recovery_step NOTIFY recovery_changed)
  Q_PROPERTY(QStringList recoveryWords READ recovery_words NOTIFY recovery_changed)
  Q_PROPERTY(QStringList recoveryLabels READ recovery_labels NOTIFY recovery_changed)
  Q_PROPERTY(QString recoveryError READ recovery_error NOTIFY recovery_changed)
  Q_PROPERTY(bool recoveryBusy READ recovery_busy NOTIFY recovery_changed)
  Q_PROPERTY(bool recoveryAvailable READ recovery_available CONSTANT)
  // A forwarded agent signature: the "For: …" row ("" none), the target in
  // the monospace font when it names a host, and the "don't ask again" box
  // ("" label: no box).
  Q_PROPERTY(QString targetLabel READ target_label CONSTANT)
  Q_PROPERTY(QString target READ target CONSTANT)
  Q_PROPERTY(bool targetMono READ target_mono CONSTANT)
  Q_PROPERTY(QString rememberLabel READ remember_label CONSTANT)
  Q_PROPERTY(bool remember READ remember WRITE set_remember NOTIFY remember_changed)

public:
  // Entry point for the modal slot: the dialog of one question.
  static std::unique_ptr<PromptDialog> open(bridge::PromptRequest request, i18n::Language lang);

  QString kind() const { return kind_; }
  QString title() const { return title_; }
  QString route_line() const { return route_line_; }
  // The tab whose session the question is for; empty when none is known.
  QString session_name() const { return session_name_; }
  void set_session_name(std::string_view tab_title);
  QStringList paragraphs() const { return paragraphs_; }
  QVariantList paragraph_mono() const;
  QStringList field_labels() const { return field_labels_; }
  QVariantList field_echo() const;
  QString server_label() const { return server_label_; }
  QStringList server_lines() const { return server_lines_; }
  QString hint() const { return hint_; }
  QVariantList buttons() const;
  int save_offer() const { return save_offer_; }
  int recovery_step() const { return recovery_step_; }
  QStringList recovery_words() const { return recovery_words_; }
  QStringList recovery_labels() const { return recovery_labels_; }
  QString recovery_error() const { return recovery_error_; }
  bool recovery_busy() const { return recovery_busy_; }
  bool recovery_available() const { return recovery_ != nullptr; }
  // Where the words come from; none: the verify button is shown disabled.
  void set_recovery_check(std::shared_ptr<RecoveryCheck> check) { recovery_ = std::move(check); }
  QString save_label() const { return save_label_; }
  // Why saving is not offered yet (the recovery words first); empty when it is.
  QString save_hint() const;
  bool save_password() const { return save_password_; }
  void set_save_password(bool on);
  QString target_label() const { return target_label_; }
  QString target() const { return target_; }
  bool target_mono() const { return target_mono_; }
  QString remember_label() const { return remember_label_; }
  bool remember() const { return remember_; }
  void set_remember(bool on);
  bool answered() const { return answered_; }
  // Something is typed into one of its fields.
  bool holds_input() const;
  // The user said no (Cancel, Escape) to a question that asked for something.
  bool refused() const { return refused_; }
  // Why the last submit was kept back (a TPM PIN of the wrong length); empty otherwise.
  QString error() const { return error_; }

  // The view registers the field of each input, in order.
  Q_INVOKABLE void attach_field(int index, korvane::desktop::workspace::CredentialField* field);
  // Button `index` of `buttons` (display order as built: cancel first).
  Q_INVOKABLE void press(int index);
  // Enter in a field: the submit button when there is one.
  Q_INVOKABLE void submit();
  // Escape, or the dialog closed: a refusal.
  Q_INVOKABLE void cancel();
  // Saving needs the recovery words: show them, go on to their check, check the
  // three typed words (a match offers saving), or go back to the password.
  Q_INVOKABLE void start_recovery();
  Q_INVOKABLE void recovery_continue();
  Q_INVOKABLE void attach_recovery_field(int index, korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void recovery_submit();
  Q_INVOKABLE void recovery_back();
  Q_INVOKABLE QString tr(const QString& key) const;

  // For tests: answering with secrets without a view.
  void submit_texts(std::vector<SecretString> texts);
  const bridge::PromptRequest& request() const { return request_; }

signals:
  void save_password_changed();
  void remember_changed();
  void finished();
  void error_changed();
  void recovery_changed();
  void offer_changed();

private:
  PromptDialog(bridge::PromptRequest request, i18n::Language lang);
  void build();
  void build_agent_use(const prompt::AgentUse& use);
  void answer_role(ButtonRole role);
  void done();
  bool pin_length_refused(const std::vector<SecretString>& texts);

  bridge::PromptRequest request_;
  i18n::Language lang_;
  QString kind_, title_, route_line_, session_name_, server_label_, hint_, save_label_, error_;
  QStringList paragraphs_, field_labels_, server_lines_;
  std::vector<int> mono_paragraphs_;
  std::vector<bool> echo_;
  struct Button { QString text; ButtonRole role; };
  std::vector<Button> buttons_;
  std::vector<QPointer<CredentialField>> fields_;
  int save_offer_ = 0;  // 0 none, 1 offered, 2 needs the recovery phrase first
  bool save_password_ = false;
  QString target_label_, target_, remember_label_;
  bool target_mono_ = false;
  bool remember_ = false;
  bool answered_ = false;
  bool refused_ = false;
  std::shared_ptr<RecoveryCheck> recovery_;
  int recovery_step_ = 0;
  QStringList recovery_words_, recovery_labels_;
  QString recovery_error_;
  bool recovery_busy_ = false;
  std::array<QPointer<CredentialField>, 3> recovery_fields_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  void set_recovery_step(int step);
  void ask_challenge();
};

// Untrusted text as the dialogs draw it: display_safe, as a QString.
QString safe_text(std::string_view text);
// A TPM PIN's length rule: 4 to 32 bytes of UTF-8 (the TPM takes at most 32).
bool tpm_pin_length_ok(std::string_view pin);
// "YYYY-MM-DD" in UTC for years -9999..9999; none outside.
std::optional<std::string> utc_date(std::int64_t epoch_ms);
// "dialog.login.route" filled for hop `current` of `hops`; nothing past the end.
std::optional<std::string> login_route_text(i18n::Language lang, const std::vector<std::string>& hops,
                                            std::size_t current);

}  // namespace korvane::desktop::workspace
