#include "desktop/workspace/export/export_page.h"

#include "common/display_safe.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::exports {

ExportPageModel::ExportPageModel(WaitLayer& wait_layer, ExportCalls calls, QObject* parent)
    : QObject(parent), wait_layer_(wait_layer), calls_(std::move(calls)) {}

ExportPageModel::~ExportPageModel() { *alive_ = false; }

QString ExportPageModel::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), key.toStdString()));
}

// Any change of what is exported clears the last outcome.
void ExportPageModel::touched() {
  result_.clear();
  emit changed();
}

void ExportPageModel::set_option(const QString& key, bool on) {
  if (running_) return;
  bool* field = key == "export.what.ssh_config"    ? &choice_.ssh_config
                : key == "export.what.known_hosts" ? &choice_.known_hosts
                : key == "export.what.keys"        ? &choice_.key_files
                : key == "export.what.json"        ? &choice_.json_file
                                                   : nullptr;
  if (!field) return;
  *field = on;
  touched();
}

void ExportPageModel::set_include_secrets(bool on) {
  if (running_) return;
  choice_.include_secrets = on;
  touched();
}

void ExportPageModel::choose_folder(const QString& path) {
  if (running_) return;
  choice_.destination = path.trimmed().toStdString();
  touched();
}

void ExportPageModel::set_passphrase(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  passphrase_ = SecretString(std::string_view(utf8.constData(), std::size_t(utf8.size())));
  secure_zero(utf8.data(), std::size_t(utf8.size()));
}

bool ExportPageModel::can_run() const {
  const bool any = choice_.ssh_config || choice_.known_hosts || choice_.key_files || choice_.json_file;
  // Only an absolute folder: a relative one would land wherever the program was started.
  return !running_ && any && !choice_.destination.empty() && choice_.destination.front() == '/' &&
         calls_.run && wait_layer_.wait_count() == 0;
}

void ExportPageModel::run() {
  if (!can_run()) return;
  ExportChoice sent = choice_;
  if (sent.include_secrets && secrets_apply() && !passphrase_.empty())
    sent.passphrase = std::make_shared<const SecretString>(passphrase_.clone());
  running_ = true;
  result_.clear();
  wait_layer_.begin_wait();
  wait_layer_.notify();
  emit changed();
  calls_.run(std::move(sent), [this, alive = std::weak_ptr<bool>(alive_)](ExportOutcome out) {
    if (!alive.lock()) return;
    wait_layer_.end_wait();
    running_ = false;
    const auto lang = wait_layer_.language();
    using K = ExportOutcome::Kind;
    switch (out.kind) {
      case K::complete: result_ = i18n::tr_filled(lang, "export.complete", "{path}", display_safe(out.path)); break;
      case K::partial: result_ = i18n::tr_filled(lang, "export.partial", "{path}", display_safe(out.path)); break;
      case K::exists: result_ = i18n::tr(lang, "export.exists"); break;
      case K::failed: result_ = i18n::tr(lang, "export.failed"); break;
    }
    wait_layer_.notify();
    emit changed();
  });
}

}  // namespace korvane::desktop::workspace::exports
