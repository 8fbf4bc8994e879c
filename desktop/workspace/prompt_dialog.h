#pragma once
// The prompt dialog: one question of the core, as the modal slot shows it.
// Built from the question the prompt channel hands over (`PromptDialog::open`);
// every button press and submit answers it once through the question's reply.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <optional>

#include "desktop/bridge/prompt_channel.h"
#include "desktop/i18n/text.h"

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
  Q_PROPERTY(QStringList fieldLabels READ field_labels CONSTANT)
  Q_PROPERTY(QVariantList fieldEcho READ field_echo CONSTANT)
  Q_PROPERTY(QString serverLabel READ server_label CONSTANT)
  Q_PROPERTY(QStringList serverLines READ server_lines CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QVariantList buttons READ buttons CONSTANT)
  Q_PROPERTY(int saveOffer READ save_offer CONSTANT)
  Q_PROPERTY(QString saveLabel READ save_label CONSTANT)
  Q_PROPERTY(bool savePassword READ save_password WRITE set_save_password NOTIFY save_password_changed)
  Q_PROPERTY(bool answered READ answered NOTIFY finished)
  Q_PROPERTY(QString error READ error NOTIFY error_changed)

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
  QStringList field_labels() const { return field_labels_; }
  QVariantList field_echo() const;
  QString server_label() const { return server_label_; }
  QStringList server_lines() const { return server_lines_; }
  QString hint() const { return hint_; }
  QVariantList buttons() const;
  int save_offer() const { return save_offer_; }
  QString save_label() const { return save_label_; }
  bool save_password() const { return save_password_; }
  void set_save_password(bool on);
  bool answered() const { return answered_; }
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

  // For tests: answering with secrets without a view.
  void submit_texts(std::vector<SecretString> texts);
  const bridge::PromptRequest& request() const { return request_; }

signals:
  void save_password_changed();
  void finished();
  void error_changed();

private:
  PromptDialog(bridge::PromptRequest request, i18n::Language lang);
  void build();
  void answer_role(ButtonRole role);
  void done();
  bool pin_length_refused(const std::vector<SecretString>& texts);

  bridge::PromptRequest request_;
  i18n::Language lang_;
  QString kind_, title_, route_line_, session_name_, server_label_, hint_, save_label_, error_;
  QStringList paragraphs_, field_labels_, server_lines_;
  std::vector<bool> echo_;
  struct Button { QString text; ButtonRole role; };
  std::vector<Button> buttons_;
  std::vector<QPointer<CredentialField>> fields_;
  int save_offer_ = 0;  // 0 none, 1 offered, 2 needs the recovery phrase first
  bool save_password_ = false;
  bool answered_ = false;
};

// Untrusted text as the dialogs draw it: display_safe, as a QString.
QString safe_text(std::string_view text);
// A TPM PIN's length rule: 4 to 32 bytes of UTF-8 (the TPM takes at most 32).
bool tpm_pin_length_ok(std::string_view pin);
// "YYYY-MM-DD" in UTC for years -9999..9999; none outside.
std::optional<std::string> utc_date(std::int64_t epoch_ms);

}  // namespace korvane::desktop::workspace
