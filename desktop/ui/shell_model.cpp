#include "desktop/ui/shell_model.h"

namespace korvane::desktop::ui {

QString ShellModel::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(lang_, key.toStdString()));
}

}  // namespace korvane::desktop::ui
