#pragma once
// The snippet dialogs of the modal slot over one model: the fill dialog (one
// field per placeholder: text, a masked secret field, or choice buttons), the
// question before several lines are sent, the delete question, the hosts to
// run a snippet on and the report of that run.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "common/secret.h"
#include "core/hostbook/snippet_run.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {
class CredentialField;
}

namespace korvane::desktop::workspace::snippets {

struct FillValue {
  std::string name;
  std::string label;
  enum class Kind : std::uint8_t { text, secret, choice } kind = Kind::text;
  std::vector<std::string> options;
  std::string text;  // text: what is typed (wiped with the dialog)
  int chosen = 0;    // choice
  QPointer<CredentialField> field;  // secret
};

class SnippetDialog final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString snippetMode READ mode CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString submitText READ submit_text CONSTANT)
  Q_PROPERTY(QVariantList fields READ fields_q NOTIFY changed)
  Q_PROPERTY(QVariantList hosts READ hosts_q NOTIFY changed)
  Q_PROPERTY(QString message READ message_q NOTIFY changed)

public:
  enum class Mode : std::uint8_t { fill, send, remove, hosts, report };
  struct HostChoice {
    RecordId id;
    std::string name;  // as shown: made safe
    bool checked = false;
  };
  SnippetDialog(i18n::Language l, Mode mode, std::string title, std::string body = {});
  ~SnippetDialog() override;

  // Fill mode: the fields from the host book, in the snippet's order.
  void set_fields(const std::vector<core::hostbook::snippets::FillField>& fields);
  // The values as typed or chosen, in field order; secret fields are emptied.
  std::vector<std::pair<std::string, SecretString>> take_values();
  std::function<void(SnippetDialog&)> on_submit;
  const std::vector<FillValue>& values() const { return values_; }
  // Hosts mode: the hosts to choose from; a submit with none chosen says so instead.
  void set_hosts(std::vector<HostChoice> hosts);
  std::vector<RecordId> chosen_hosts() const;
  Q_INVOKABLE void toggle_host(int index);

  Q_INVOKABLE void set_text(int index, const QString& text);
  Q_INVOKABLE void choose(int index, int option);
  Q_INVOKABLE void attach_field(int index, korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void submit();
  Q_INVOKABLE QString tr(const QString& key) const;

  QString mode() const;
  QString title() const { return QString::fromStdString(title_); }
  QString body() const { return QString::fromStdString(body_); }
  QString submit_text() const;
  QVariantList fields_q() const;
  QVariantList hosts_q() const;
  QString message_q() const { return QString::fromStdString(message_); }

signals:
  void changed();

private:
  i18n::Language lang_;
  Mode mode_;
  std::string title_, body_;
  std::vector<FillValue> values_;
  std::vector<HostChoice> hosts_;
  std::string message_;
  bool submitted_ = false;
};

// The slot's model: the view may still read it while it unloads, so inside
// the event loop it goes later.
std::shared_ptr<SnippetDialog> make_dialog(i18n::Language l, SnippetDialog::Mode mode, std::string title,
                                           std::string body = {});

}  // namespace korvane::desktop::workspace::snippets
