#pragma once
// What the sidebar says when sync waits for the user (sign in again, the
// storage is full or empty, the recovery words, a newer version): read once
// after the vault opens, kept until the sync page sees a status that no
// longer asks. UI thread only.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "desktop/i18n/text.h"
#include "desktop/workspace/sync/sync_backend.h"

namespace korvane::desktop::workspace::sync {

class SyncAttention final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text_q NOTIFY changed)

public:
  using Language = std::function<i18n::Language()>;
  SyncAttention(std::unique_ptr<SyncBackend> backend, Language language, QObject* parent = nullptr);
  ~SyncAttention() override;

  // The vault opened: its sync status read; an attention already shown stays.
  void refresh();
  // A status the page loaded: one that no longer asks clears the attention.
  void seen(const cs::SyncStatusView& status);
  // The vault closed: what it asked goes with it.
  void clear();
  // The sidebar's line was clicked: the sync settings open.
  Q_INVOKABLE void open();
  std::function<void()> on_open;
  // Every status it reads or is shown, for the top bar's sync sign.
  std::function<void(const cs::SyncStatusView&)> on_status;

  QString text_q() const { return QString::fromStdString(text_); }

signals:
  void changed();

private:
  std::string asks(const cs::SyncStatusView& status) const;

  std::unique_ptr<SyncBackend> backend_;
  Language language_;
  std::string text_;
  SyncBackend::Held reading_;
};

}  // namespace korvane::desktop::workspace::sync
