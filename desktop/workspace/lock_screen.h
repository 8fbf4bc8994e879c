#pragma once
// The lock screen's model: the texts it shows and the one unlock action. The
// workspace hands it the error of the last attempt and what to do on unlock.
#include <QObject>
#include <QString>

#include <functional>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

class LockScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QString unlockLabel READ unlock_label CONSTANT)
  Q_PROPERTY(QString notice READ notice NOTIFY notice_changed)

public:
  // `unlock` runs the vault-opening action without a password.
  LockScreen(i18n::Language lang, std::function<void()> unlock, QObject* parent = nullptr);

  QString title() const { return title_; }
  QString hint() const { return hint_; }
  QString unlock_label() const { return unlock_label_; }
  QString notice() const { return notice_; }
  void set_notice(QString text);

  // The unlock click clears the last notice first.
  Q_INVOKABLE void unlock();

signals:
  void notice_changed();

private:
  QString title_, hint_, unlock_label_, notice_;
  std::function<void()> unlock_;
};

}  // namespace korvane::desktop::workspace
