/*
 * Gives the views their texts in the current language, tests whether a paste keeps a field within
 * a UTF-8 byte limit, and words the refusal.
 */
#include "desktop/ui/shell_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string>

namespace korvane::desktop::ui {

QString ShellModel::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(lang_, key.toStdString()));
}

bool ShellModel::paste_fits(const QString& current, bool selection, int limit) const {
  const auto* cb = QGuiApplication::clipboard();
  const auto mode = selection ? QClipboard::Selection : QClipboard::Clipboard;
  // Without a selection clipboard there is nothing to add, so even an over-long current text
  // passes.
  if (selection && !cb->supportsSelection()) return true;
  // Cheap bounds first: a UTF-16 unit is 1 to 3 bytes of UTF-8.
  const QString pasted = cb->text(mode);
  const qsizetype units = current.size() + pasted.size();
  if (units > limit) return false;
  // With a limit of 3000, 1000 units pass here; 1001 to 3000 need the exact count below.
  if (units * 3 <= limit) return true;
  return current.toUtf8().size() + pasted.toUtf8().size() <= limit;
}

QString ShellModel::paste_limit_text(int limit) const {
  auto text = i18n::tr(lang_, "common.paste_too_large");
  // 2097152 reads "2 MiB", 1572864 reads "1536 KiB".
  const std::string size = limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                                      : std::to_string(limit / 1024) + " KiB";
  i18n::replace_all(text, "{size}", size);
  return QString::fromStdString(text);
}

}  // namespace korvane::desktop::ui
