#pragma once
// The vault's own notices: what the open found and repaired, one line per
// finding, and a LOCK taken by another copy of the program, with the retry
// that takes it back once that copy has quit.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "desktop/i18n/local_text.h"
#include "desktop/i18n/text.h"
#include "core/hostbook/open_report.h"

namespace korvane::desktop::workspace {

// One text per finding of the open, in a fixed order.
std::vector<i18n::LocalText> open_notices(const core::hostbook::OpenReport& report);

class VaultNotices final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ items_q NOTIFY changed)
  Q_PROPERTY(QString lockText READ lock_text_q NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retry_label NOTIFY changed)
  Q_PROPERTY(QString dismissLabel READ dismiss_label NOTIFY changed)

public:
  // Takes the LOCK back and answers on the UI thread.
  using Retake = std::function<void(std::function<void(Result<void>)>)>;
  VaultNotices(i18n::Language lang, Retake retake, QObject* parent = nullptr);

  // The report of the open that made `book`; a later unlock of the same
  // open vault shows nothing again.
  void show_open_report(const void* book, const core::hostbook::OpenReport& report);
  // A write was refused: another copy holds the vault.
  void lock_taken();
  // The interface language switched: the lines shown follow it.
  void set_language(i18n::Language l);
  std::vector<std::string> items() const;
  std::string lock_text() const { return lock_text_.in(lang_); }

  Q_INVOKABLE void dismiss(int index);
  Q_INVOKABLE void retry_lock();

signals:
  void changed();
  // The LOCK is ours again, with what was kept in memory saved.
  void lock_retaken();

private:
  QStringList items_q() const;
  QString lock_text_q() const { return QString::fromStdString(lock_text()); }
  QString retry_label() const { return QString::fromStdString(i18n::tr(lang_, "vault.lock.retry")); }
  QString dismiss_label() const { return QString::fromStdString(i18n::tr(lang_, "action.dismiss")); }

  i18n::Language lang_;
  Retake retake_;
  const void* reported_book_ = nullptr;
  std::vector<i18n::LocalText> items_;
  i18n::LocalText lock_text_;  // empty: the LOCK is ours
  bool retrying_ = false;
};

}  // namespace korvane::desktop::workspace
