#include "desktop/workspace/snippets/snippet_dialog.h"

#include <QThread>

#include "common/display_safe.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/snippets/snippet_rules.h"

namespace korvane::desktop::workspace::snippets {
namespace {
void scrub(std::string& s) {
  secure_zero(s.data(), s.size());
  s.clear();
}
}  // namespace

SnippetDialog::SnippetDialog(i18n::Language l, Mode mode, std::string title, std::string body)
    : lang_(l), mode_(mode), title_(std::move(title)), body_(std::move(body)) {}

SnippetDialog::~SnippetDialog() {
  for (auto& v : values_) {
    scrub(v.text);
    if (v.field) v.field->clear();
  }
}

void SnippetDialog::set_fields(const std::vector<core::hostbook::snippets::FillField>& fields) {
  using T = vault::records::VariableKind::Type;
  values_.clear();
  for (const auto& f : fields) {
    FillValue v;
    v.name = f.field.name;
    v.label = fill_label(f.field.label, f.field.name);
    switch (f.field.kind.type) {
      case T::secret: v.kind = FillValue::Kind::secret; break;
      case T::choice: {
        v.kind = FillValue::Kind::choice;
        v.options = f.field.kind.choices;
        // The remembered or default value picks its option; the first otherwise.
        for (std::size_t j = 0; j < v.options.size(); ++j)
          if (f.initial && v.options[j] == *f.initial) v.chosen = int(j);
        break;
      }
      case T::text: v.text = f.initial.value_or(""); break;
    }
    values_.push_back(std::move(v));
  }
  emit changed();
}

std::vector<std::pair<std::string, SecretString>> SnippetDialog::take_values() {
  std::vector<std::pair<std::string, SecretString>> out;
  for (auto& v : values_) {
    switch (v.kind) {
      case FillValue::Kind::text: out.emplace_back(v.name, SecretString(v.text)); break;
      case FillValue::Kind::secret:
        out.emplace_back(v.name, v.field ? v.field->take_secret() : SecretString());
        break;
      case FillValue::Kind::choice:
        if (v.chosen >= 0 && std::size_t(v.chosen) < v.options.size())
          out.emplace_back(v.name, SecretString(v.options[std::size_t(v.chosen)]));
        break;
    }
  }
  return out;
}

void SnippetDialog::set_text(int index, const QString& text) {
  if (index < 0 || std::size_t(index) >= values_.size()) return;
  auto& v = values_[std::size_t(index)];
  if (v.kind != FillValue::Kind::text) return;
  scrub(v.text);
  v.text = text.toStdString();
}

void SnippetDialog::choose(int index, int option) {
  if (index < 0 || std::size_t(index) >= values_.size()) return;
  auto& v = values_[std::size_t(index)];
  if (option < 0 || std::size_t(option) >= v.options.size()) return;
  if (v.kind == FillValue::Kind::secret && v.field) v.field->clear();
  scrub(v.text);
  v.kind = FillValue::Kind::choice;
  v.chosen = option;
  emit changed();
}

void SnippetDialog::attach_field(int index, CredentialField* field) {
  if (index < 0 || std::size_t(index) >= values_.size()) return;
  values_[std::size_t(index)].field = field;
}

void SnippetDialog::set_hosts(std::vector<HostChoice> hosts) {
  hosts_ = std::move(hosts);
  emit changed();
}

std::vector<RecordId> SnippetDialog::chosen_hosts() const {
  std::vector<RecordId> out;
  for (const auto& h : hosts_)
    if (h.checked) out.push_back(h.id);
  return out;
}

void SnippetDialog::toggle_host(int index) {
  if (index < 0 || std::size_t(index) >= hosts_.size()) return;
  hosts_[std::size_t(index)].checked = !hosts_[std::size_t(index)].checked;
  message_.clear();
  emit changed();
}

QVariantList SnippetDialog::hosts_q() const {
  QVariantList out;
  for (const auto& h : hosts_)
    out.push_back(QVariantMap{{"name", QString::fromStdString(h.name)}, {"checked", h.checked}});
  return out;
}

void SnippetDialog::submit() {
  // A second Enter while the first is on its way sends nothing more. The
  // callback takes the dialog out of the slot: it runs from a copy of its own.
  if (submitted_ || !on_submit) return;
  if (mode_ == Mode::hosts && chosen_hosts().empty()) {
    message_ = i18n::tr(lang_, "snippets.edit.auto_run_no_host");
    return emit changed();
  }
  submitted_ = true;
  auto f = std::move(on_submit);
  f(*this);
}

std::shared_ptr<SnippetDialog> make_dialog(i18n::Language l, SnippetDialog::Mode mode, std::string title,
                                           std::string body) {
  return std::shared_ptr<SnippetDialog>(new SnippetDialog(l, mode, std::move(title), std::move(body)),
                                        [](SnippetDialog* d) {
                                          if (QThread::currentThread()->loopLevel() > 0) d->deleteLater();
                                          else delete d;
                                        });
}

QString SnippetDialog::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(lang_, key.toStdString()));
}

QString SnippetDialog::mode() const {
  switch (mode_) {
    case Mode::fill: return QStringLiteral("fill");
    case Mode::send: return QStringLiteral("send");
    case Mode::remove: return QStringLiteral("delete");
    case Mode::hosts: return QStringLiteral("hosts");
    case Mode::report: return QStringLiteral("report");
  }
  return {};
}

QString SnippetDialog::submit_text() const {
  switch (mode_) {
    case Mode::fill: return tr(QStringLiteral("snippets.fill.run"));
    case Mode::send: return tr(QStringLiteral("snippets.send"));
    case Mode::remove: return tr(QStringLiteral("action.delete"));
    case Mode::hosts: return tr(QStringLiteral("snippets.fill.run"));
    case Mode::report: return tr(QStringLiteral("action.dismiss"));
  }
  return {};
}

QVariantList SnippetDialog::fields_q() const {
  QVariantList out;
  for (const auto& v : values_) {
    QVariantList options;
    for (const auto& o : v.options) options.push_back(QString::fromStdString(display_safe(o)));
    const char* kind = v.kind == FillValue::Kind::secret ? "secret" : v.kind == FillValue::Kind::choice ? "choice" : "text";
    out.push_back(QVariantMap{{"label", QString::fromStdString(v.label)},
                              {"kind", QString::fromLatin1(kind)},
                              {"options", options},
                              {"chosen", v.chosen},
                              {"text", v.kind == FillValue::Kind::text ? QString::fromStdString(v.text) : QString()}});
  }
  return out;
}

}  // namespace korvane::desktop::workspace::snippets
