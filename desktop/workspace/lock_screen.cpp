/*
 * Holds the lock screen's texts, translated once at construction, and passes the unlock click on.
 */
#include "desktop/workspace/lock_screen.h"

namespace korvane::desktop::workspace {

LockScreen::LockScreen(i18n::Language lang, std::function<void()> unlock, QObject* parent)
    : QObject(parent),
      title_(QString::fromStdString(i18n::tr(lang, "lock.screen.title"))),
      hint_(QString::fromStdString(i18n::tr(lang, "security.lock.hint"))),
      unlock_label_(QString::fromStdString(i18n::tr(lang, "dialog.unlock.submit"))),
      unlock_(std::move(unlock)) {}

void LockScreen::set_notice(QString text) {
  // An unchanged text emits nothing.
  if (text == notice_) return;
  notice_ = std::move(text);
  emit notice_changed();
}

void LockScreen::unlock() {
  // Cleared before unlock_ runs, so a notice set during that call is not wiped.
  set_notice({});
  if (unlock_) unlock_();
}

}  // namespace korvane::desktop::workspace
