// The slot's button row as the views draw it.
#include <QVariantMap>

#include "desktop/workspace/frame/dialog_buttons.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

QVariantList Workspace::dialog_buttons_q() const {
  QVariantList out;
  if (!dialog_ || dialog_->kind == DialogKind::Prompt) return out;
  // The draft dialog offers to save only while no key form is open.
  for (const auto& b : dialog_buttons(dialog_->kind, !new_key_form_, dialog_->on_confirm ? dialog_->confirm_key : std::string())) {
    QVariantMap e;
    e[QStringLiteral("key")] = QString::fromStdString(b.key);
    e[QStringLiteral("label")] = QString::fromStdString(i18n::tr(language_, b.key));
    e[QStringLiteral("role")] = int(b.role);
    e[QStringLiteral("style")] = QString::fromUtf8(button_style_name(b.style).data());
    out.push_back(e);
  }
  return out;
}

}  // namespace korvane::desktop::workspace
