// The slot's button row as the views draw it.
#include <QVariantMap>

#include <algorithm>

#include "desktop/workspace/frame/dialog_buttons.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

QVariantList Workspace::dialog_buttons_q() const {
  QVariantList out;
  if (!dialog_ || dialog_->kind == DialogKind::Prompt) return out;
  // The draft dialog offers to save only while no key form is open.
  auto buttons = dialog_buttons(dialog_->kind, !new_key_form_, dialog_->on_confirm ? dialog_->confirm_key : std::string());
  if (!dialog_->secondary_key.empty()) {
    auto at = std::find_if(buttons.begin(), buttons.end(), [](const DialogButton& b) { return b.role == DialogRole::confirm; });
    buttons.insert(at, DialogButton{dialog_->secondary_key, DialogRole::secondary, ButtonStyle::plain});
  }
  for (const auto& b : buttons) {
    QVariantMap e;
    e[QStringLiteral("enabled")] = b.role != DialogRole::secondary || bool(dialog_->on_secondary);
    e[QStringLiteral("key")] = QString::fromStdString(b.key);
    e[QStringLiteral("label")] = QString::fromStdString(i18n::tr(language_, b.key));
    e[QStringLiteral("role")] = int(b.role);
    e[QStringLiteral("style")] = QString::fromUtf8(button_style_name(b.style).data());
    out.push_back(e);
  }
  return out;
}

}  // namespace korvane::desktop::workspace
