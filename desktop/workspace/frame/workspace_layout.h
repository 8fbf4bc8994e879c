#pragma once
// The window's frame beside the workspace: which content the main column
// shows, the sidebar's sections and its collapse, the top bar's pieces, and the
// notice line under the content. The pages' own state sits in their page models
// (`workspace.hostList`, `workspace.terminals`); the QML views read this one as
// `workspace.layout`.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/i18n/local_text.h"

namespace korvane::desktop::workspace {

class Workspace;

class WorkspaceLayout final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hostsInFront READ hosts_in_front NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(bool sidebarCollapsed READ sidebar_collapsed NOTIFY changed)
  Q_PROPERTY(QString notice READ notice_q NOTIFY changed)
  Q_PROPERTY(QString noticeAction READ notice_action_q NOTIFY changed)
  Q_PROPERTY(QVariantList sections READ sections_q NOTIFY changed)
  // What the top bar's sync sign shows: its code, -1 for none; the bar's
  // pieces read it so that a new status redraws them.
  Q_PROPERTY(int syncState READ sync_state NOTIFY changed)

public:
  explicit WorkspaceLayout(Workspace& ws);
  ~WorkspaceLayout() override;

  Q_INVOKABLE QVariantMap topBar(double width) const;
  Q_INVOKABLE bool sidebarHostArea(double height) const;
  // `focus_in_sidebar`: the keys were in the sidebar, which a collapse hides:
  // they go to the shown terminal.
  Q_INVOKABLE void toggle_sidebar(bool focus_in_sidebar = false);
  // The busy page's Cancel: the shown attempt, else the host page's own work.
  Q_INVOKABLE void cancel_connect();
  // "cancel-connect" on a host page that is not a saved host's attempt (a
  // connection test); true when it was one.
  void set_page_cancel(std::function<bool(const std::string& page)> f) { page_cancel_ = std::move(f); }
  Q_INVOKABLE void toggle_full_screen();
  Q_INVOKABLE void open_sync_settings();
  // The notice in the window's language as it is now.
  std::optional<std::string> notice() const;
  // A notice belongs to the page in front (and the tab shown) when it came: it
  // shows only there, so it never stands under another page or tab. A new
  // notice drops the button of the one before. It is kept unmade, so that a
  // switch of the language while it stands shows it in the new one.
  void set_notice(i18n::LocalText n);
  void set_notice(std::optional<std::string> n) {
    set_notice(n ? i18n::LocalText::fixed(std::move(*n)) : i18n::LocalText());
  }
  void set_page_notice(std::optional<std::string> n) { set_notice(std::move(n)); }
  void set_page_notice(i18n::LocalText n) { set_notice(std::move(n)); }
  // The notice's button: `act` runs once, and the notice goes with it.
  void set_notice_action(i18n::LocalText label, std::function<void()> act) {
    action_label_ = std::move(label);
    action_ = std::move(act);
  }
  Q_INVOKABLE void run_notice_action();
  // The sync sign follows the last status read (code 0..8; none before one).
  void set_sync_indicator(std::optional<std::uint8_t> code, bool pending);
  int sync_state() const { return sync_code_ ? int(*sync_code_) * 2 + (sync_pending_ ? 1 : 0) : -1; }

  bool hosts_in_front() const;
  QString content() const;
  bool sidebar_collapsed() const { return sidebar_collapsed_; }
  QString notice_q() const;
  QString notice_action_q() const;
  QVariantList sections_q() const;

signals:
  void changed();

private:
  void notify();
  QString place() const;
  bool shown_notice() const { return notice_ && (!page_ || *page_ == place()); }

  Workspace& ws_;
  bool sidebar_collapsed_ = false;
  i18n::LocalText notice_;  // empty: no notice
  std::optional<QString> page_;  // the page a page notice belongs to
  i18n::LocalText action_label_;
  std::function<void()> action_;
  std::uint64_t notices_made_ = 0;
  std::shared_ptr<void> passing_task_;  // a passing notice's end
  std::optional<std::uint8_t> sync_code_;
  bool sync_pending_ = false;
  std::function<bool(const std::string&)> page_cancel_;
};

}  // namespace korvane::desktop::workspace
