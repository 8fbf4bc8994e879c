#pragma once
// The Sessions page: every multiplexer session and agent on every host, in
// three groups (needs you, running, detached), with filters, a preview of the
// selected session's pane with a reply field, and the approval bar for the
// first agent that waits. The core's view is taken anew once per burst of
// changes (one flag, however many signals came). UI thread only; the core is
// reached through the backend.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QTimer;

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/session_list.h"
#include "desktop/workspace/frame/window_parts.h"
#include "desktop/workspace/sessions/sessions_backend.h"

namespace korvane::desktop::workspace::sessions {

class SessionsPage final : public QObject, public SessionList {
  Q_OBJECT
  Q_PROPERTY(int filter READ filter_q NOTIFY changed)
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
  Q_PROPERTY(int total READ total NOTIFY changed)
  // The sidebar's badge on its Sessions button: "Needs you: 2", empty when none waits.
  Q_PROPERTY(QString needsYouBadge READ needs_you_badge NOTIFY changed)
  Q_PROPERTY(bool noMatch READ no_match NOTIFY changed)
  Q_PROPERTY(QString selected READ selected_q NOTIFY changed)
  Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
  Q_PROPERTY(QVariantMap approval READ approval NOTIFY changed)
  Q_PROPERTY(QString hint READ hint_q NOTIFY changed)
  Q_PROPERTY(QStringList hostNotices READ host_notices NOTIFY changed)
  Q_PROPERTY(bool agentHint READ agent_hint NOTIFY changed)

public:
  // How often the hosts are looked at while the page is shown: sessions made
  // or ended on a server meanwhile come and go without the page opened again.
  static constexpr int kRefreshEveryMs = 5000;
  // How a session is shown in a tab: for now the host's own connect.
  using OpenHost = std::function<void(const RecordId& host)>;
  SessionsPage(WindowParts<Navigation, Notices, SavedHosts> window, std::unique_ptr<SessionsBackend> backend,
               OpenHost open_host, QObject* parent = nullptr);
  ~SessionsPage() override;
  // How a tmux session is shown: in a tmux tab of its own (host, key, name).
  using OpenTmux = std::function<void(const RecordId& host, const std::string& key, const std::string& name)>;
  void set_open_tmux(OpenTmux f) { open_tmux_ = std::move(f); }
  // How a herdr pane is shown: in a tab of its own (host, key, pane).
  using OpenHerdr = std::function<void(const RecordId& host, const std::string& key, const std::string& pane)>;
  void set_open_herdr(OpenHerdr f) { open_herdr_ = std::move(f); }
  // How a plain shell is shown: its own tab brought to the front, by the
  // tab's session id; false when no tab holds it any more.
  using OpenShell = std::function<bool(const std::string& session_id)>;
  void set_open_shell(OpenShell f) { open_shell_ = std::move(f); }

  // Brings the window to the front: a notification was clicked.
  std::function<void()> raise_window;

  // The sidebar's entry: a fresh page state.
  Q_INVOKABLE void show();
  bool shown() const;
  Q_INVOKABLE void set_filter(int filter);
  Q_INVOKABLE void select(const QString& key);
  Q_INVOKABLE void retry();
  Q_INVOKABLE void approve(const QString& key);
  Q_INVOKABLE void deny(const QString& key);
  Q_INVOKABLE void send_reply(const QString& key, const QString& text);
  // A card's Reply: the card chosen and the preview's reply field given the keys.
  Q_INVOKABLE void reply_to(const QString& key);
  Q_INVOKABLE void open(const QString& key);
  Q_INVOKABLE void reconnect(const QString& key);
  // Ends a tmux session at its server, whether or not a tab shows it.
  Q_INVOKABLE void close_session(const QString& key);
  // Switches whether the end of the session's work is told on the desktop.
  Q_INVOKABLE void toggle_notify(const QString& key);
  // The bar's reply field: opened for its row, its text kept while it waits.
  Q_INVOKABLE void open_bar_reply();
  Q_INVOKABLE void set_bar_reply(const QString& text);
  // "Don't show again" on the hint that agents report here.
  Q_INVOKABLE void turn_off_agent_hint();

  // A saved host's session has its tab.
  void host_connected(const RecordId& host, const std::string& session);
  // A notification of an agent was used: the page with that session, when it is in the view.
  void open_link(const std::string& host, const std::string& key);
  // A notification was used: a plain shell's brings its tab to the front
  // (while it has one), any other opens the page on its session.
  void open_notice(const std::string& host, const std::string& key);
  // A "korvane://session/v1" link: the page, told when the host or the session
  // is not known here, otherwise the session opened as its card's Open does.
  void follow_link(const std::string& host, const std::string& key);
  // Allow or Deny on a notification: sent as from the page, its outcome told
  // in the window; while the window is locked nothing is sent and the page opens.
  // Allow, Deny or a typed reply from a notification; nothing is sent while locked.
  // Confirmed, the notification (`notice`) is withdrawn.
  void answer_from_notification(const std::string& host, const std::string& key, Action action, std::string text,
                                std::string notice = {});
  // Takes the core's view now (also what a change signal ends in).
  void apply_view();
  const std::vector<Row>& rows() const { return rows_; }
  // The tab ring's walk over the rows.
  std::vector<std::string> ring_rows() const override;
  std::optional<std::string> chosen_row() const override;
  void choose_row(const std::string& key) override;

  int filter_q() const { return int(filter_); }
  QVariantList chips() const;
  QVariantList groups() const;
  int total() const { return int(rows_.size()); }
  QString needs_you_badge() const;
  bool no_match() const;
  QString selected_q() const { return selected_ ? QString::fromStdString(*selected_) : QString(); }
  QVariantMap preview() const;
  QVariantMap approval() const;
  QString hint_q() const { return hint_ ? QString::fromStdString(*hint_) : QString(); }
  QStringList host_notices() const;
  bool agent_hint() const { return agent_hint_; }

signals:
  void changed();
  // The reply field of the preview (or of the bar) should take the keys.
  void focus_reply(const QString& where);
  // A reply reached its agent (or was sent): the preview's field empties.
  void replied();

private:
  // One call about a row to the manager, its key in `busy` until the answer;
  // a failure is told, and the page then takes the view as the manager has it.
  using ManagerCall = std::function<std::shared_ptr<void>(std::function<void(Result<void>)>)>;
  void ask_manager(std::set<std::string>& busy, const std::string& key, const ManagerCall& start);
  enum class Preview : std::uint8_t { none, lines, empty, unavailable, failed };
  const Row* find(const std::string& key) const;
  const Row* selected_row() const;
  const Row* bar_row() const;
  // The rows a filter lets through, in the order the page lists them: by group, then as the view has them.
  std::vector<const Row*> listed(Filter f) const;
  // The selected session's preview read anew; `keep`: what it shows stays until the new lines come.
  void load_preview(bool keep = false);
  // `notice`: the notification it came from, withdrawn once the answer took effect.
  void act(const Row& row, Action a, std::string text, std::string notice = {});
  // The notice line set and drawn now.
  void tell(i18n::LocalText text);
  void outcome_arrived(Outcome o) const;
  // While the page is shown, the hosts are looked at again every kRefreshEvery.
  void follow_hosts();
  QString text(const char* key) const;
  QVariantMap card(const Row& r) const;
  // The line that says why nothing can be sent to the row's agent ("" when something can).
  QString reason(const Row& r) const;

  Navigation& nav_;
  Notices& notices_;
  SavedHosts& hosts_;
  std::unique_ptr<SessionsBackend> backend_;
  OpenHost open_host_;
  OpenTmux open_tmux_;
  OpenHerdr open_herdr_;
  OpenShell open_shell_;
  struct Signal {
    std::atomic<bool> pending{false};
  };
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
  QTimer* refresh_timer_ = nullptr;
  std::vector<Row> rows_;
  std::vector<std::string> refused_;  // hosts whose sshd forwards no socket
  bool agent_hint_ = false;
  bool shown_ = false;
  Filter filter_ = Filter::all;
  std::optional<std::string> selected_, hint_;
  Preview preview_ = Preview::none;
  std::vector<std::string> lines_;
  std::shared_ptr<void> preview_call_;
  std::set<std::string> in_flight_;
  std::set<std::string> notify_in_flight_;
  std::set<std::string> closing_;
  std::vector<std::shared_ptr<void>> calls_;
  // The bar's reply: its target (key, request) and text.
  std::optional<std::pair<std::string, std::string>> bar_target_;
  QString bar_text_;
};

}  // namespace korvane::desktop::workspace::sessions
