#pragma once
// The tmux tabs: a tab per attached tmux session, its windows in a strip and
// the active window's panes as terminals of their own, placed where tmux
// puts them. Windows and panes belong to tmux: every change the user makes
// here is a command to tmux, and the tab draws what tmux reports back.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/window_parts.h"
#include "desktop/workspace/terminals/mux_geometry.h"

class QQuickItem;

namespace korvane::core::session {
class TmuxSession;
struct OpenedTerminal;
}

namespace korvane::desktop::view {
class TerminalItem;
}

namespace korvane::desktop::workspace {

class CoreSessions;

class MuxTabs final : public QObject {
  Q_OBJECT
  // Counts every change of any tmux tab: the views read `view` again.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
  // `shell` is what the panes read their theme and texts from.
  MuxTabs(CoreSessions& sessions, WindowParts<TabsSummary, Notices> window, QObject* shell);
  ~MuxTabs() override;

  // The tmux session `key` of a saved host in a tab of its own: over the
  // connection of a live tab of the host, or of one dialled for it first.
  void open(const RecordId& host, const std::string& key, const std::string& name);
  // The tmux session `key` (empty: one the attach makes on `socket`) in a tab
  // over the connected `session` the host's attempt opened; `settled` hears
  // the session's key at the tab's first pane, none when the attach failed.
  void open_chosen(const RecordId& host, const RecordId& session, const std::string& key, const std::string& name,
                   std::optional<std::string> tmux_path, std::optional<std::string> socket,
                   std::function<void(std::optional<std::string>)> settled);
  // A host's session came up: an open waiting for it goes on.
  void host_session_opened(const RecordId& host, const std::string& session_id);
  // The host's dial failed: an open waiting for it is dropped.
  void host_session_failed(const RecordId& host);

  // The settings' font size for every pane's terminal, open and later (0: the view's default).
  void set_font_size(int px);

  // The tmux tab's (by its session id) session key and the pane the keys go
  // to; none for a tab that is not a tmux tab or has no pane yet.
  std::optional<std::pair<std::string, std::string>> front_pane(const std::string& tab_session) const;

  int revision() const { return revision_; }
  Q_INVOKABLE bool is_tmux(const QString& tab_key) const;
  // What the tab shows: the session label, the window strip, the zoom button,
  // the banners, and the active window's panes and dividers in logical pixels.
  Q_INVOKABLE QVariantMap view(const QString& tab_key) const;
  // The pane's terminal, made on first use, placed into `slot` and filling it;
  // false while the pane has no terminal yet.
  Q_INVOKABLE bool place_pane(const QString& tab_key, const QString& pane, QQuickItem* slot);
  // The window area's size in logical pixels: tmux gets it in whole cells, once per change.
  Q_INVOKABLE void area_resized(const QString& tab_key, double width, double height);
  // The keys go to the tab's active pane.
  Q_INVOKABLE void focus(const QString& tab_key);
  // The search bar over the scrollback of the pane the keys go to.
  Q_INVOKABLE void open_search(const QString& tab_key);
  Q_INVOKABLE void select_window(const QString& tab_key, const QString& window);
  Q_INVOKABLE void new_window(const QString& tab_key);
  Q_INVOKABLE void zoom(const QString& tab_key, const QString& pane);
  Q_INVOKABLE void exit_copy_mode(const QString& tab_key, const QString& pane);
  // The pane the keys go to, split beside (`below`: under) it or closed; the
  // active window closed or renamed (tmux refuses a name it cannot take).
  Q_INVOKABLE void split(const QString& tab_key, const QString& pane, bool below);
  Q_INVOKABLE void close_pane(const QString& tab_key, const QString& pane);
  Q_INVOKABLE void close_window(const QString& tab_key, const QString& window);
  Q_INVOKABLE void rename_window(const QString& tab_key, const QString& window, const QString& name);
  // The tab's whole tmux session renamed, or ended at the server with every window in it.
  Q_INVOKABLE void rename_session(const QString& tab_key, const QString& name);
  Q_INVOKABLE void close_session(const QString& tab_key);
  // A divider let go after `travel` pixels along its axis.
  Q_INVOKABLE void drop_divider(const QString& tab_key, int index, double travel);
  // An arrow key on a focused divider (Qt's key code); true when it was one of the divider's.
  Q_INVOKABLE bool divider_key(const QString& tab_key, int index, int key);
  // The ended session's tab gives way to a new shell on the same host.
  Q_INVOKABLE void replace_ended(const QString& tab_key);

signals:
  void changed();

private:
  struct Pane;
  struct Tab;
  Tab* tab(const QString& tab_key) const;
  void attach(const RecordId& host, const RecordId& session, const std::string& key, const std::string& name,
              std::function<void(std::optional<std::string>)> settled = {},
              std::optional<std::string> tmux_path = std::nullopt, std::optional<std::string> socket = std::nullopt,
              bool activate = false);
  // Brings the first tab `which` picks to the front; whether there was one.
  bool to_front(const std::function<bool(const Tab&)>& which);
  void attached(const RecordId& host, const RecordId& session, const std::string& key, const std::string& name,
                std::shared_ptr<core::session::TmuxSession> tmux,
                std::function<void(std::optional<std::string>)> settled, std::string hub_session);
  struct Command;
  void send(Tab& t, Command command);
  void poll();
  // The window area in whole cells to tmux, when it changed or another window shows.
  void send_size(Tab& t);
  void drop_closed();
  // The pane whose terminal takes the keys: the one clicked last, else tmux's active one.
  // `keep_divider`: a focused divider keeps the keys (a layout change, not the user, asks).
  void focus_pane(Tab& t, const std::string& pane, bool keep_divider = false);
  // The terminal of the pane the keys go to; none for a tab that is not a tmux tab.
  std::optional<core::session::OpenedTerminal> front_terminal(const std::string& tab_session) const;
  // The panes of a tmux tab in a split with broadcast on type into the other members too.
  void follow_broadcast();
  // Cell width and height in logical pixels, from the tab's terminals.
  std::pair<double, double> cell(const Tab& t) const;
  std::vector<mux_tab::PaneDivider> dividers(const Tab& t) const;
  // The tab's binding as it shows now: its session, server, window and pane.
  std::optional<std::string> live_binding(const std::string& session_id) const;
  // A restored tab shows the window and pane it showed when saved, on the same server.
  void restore_place(Tab& t);

  CoreSessions& sessions_;
  TabsSummary& tab_summary_;
  Notices& notices_;
  QPointer<QObject> shell_;
  std::map<std::string, std::unique_ptr<Tab>> tabs_;  // by the tab's session id
  struct Waiting {
    std::string key, name;
  };
  std::map<RecordId, Waiting> waiting_;  // opens whose host is being dialled
  std::map<std::uint64_t, std::shared_ptr<void>> calls_;  // the commands and attaches under way
  std::uint64_t last_call_ = 0;
  QTimer poll_;
  int revision_ = 0;
  int font_size_ = 0;
};

}  // namespace korvane::desktop::workspace
