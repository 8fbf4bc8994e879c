#pragma once
// What the frame asks of the terminals page: the keys it routes to the tabs,
// the folder a tab's shell stands in, the saving and reopening of tabs, the
// close questions' answers, what the layout and the host rows read of the
// tabs, and the window's own actions on them (the menus', the palette's, a
// recording's), what the window reads of the tabs and attempts, and the
// objects that place the tabs' terminals. The terminals page implements it, so
// the frame and the window reach the tabs without their page's header.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/frame/session_list.h"
#include "desktop/workspace/hosts/host_list.h"
#include "desktop/workspace/terminals/layout_picture.h"
#include "desktop/workspace/terminals/tab_state.h"

class QObject;

namespace korvane::desktop::workspace {

class TerminalControl {
public:
  // Next or previous tab (the session rows after the tabs); whether the key was taken.
  virtual bool cycle_tab(bool next) = 0;
  // Where the ring finds the session rows; none: the tabs alone.
  virtual void set_session_list(SessionList* list) = 0;
  // Next or previous panel of a split; whether the key was taken.
  virtual bool move_panel(bool next) = 0;
  virtual bool open_find() = 0;
  // The folder the shell of a session stands in, when it tells.
  virtual std::optional<std::string> working_directory(const std::string& session_id) const = 0;
  virtual void restore_host_tab(RestoredTab tab) = 0;
  virtual void restore_local_title(std::uint64_t key, const std::string& title) = 0;
  // `place`: its pane's saved place in the split (below 0: none, the strip's order).
  virtual void restore_split_member(std::uint64_t key, SplitAxis axis, std::int64_t place = -1) = 0;

  // The connection page in front (a host's attempt), and its cancel; false when none was shown.
  virtual const std::optional<RecordId>& shown_connection() const = 0;
  virtual bool cancel_shown_attempt() = 0;
  // What the host rows show of the tabs' sessions.
  virtual StatusInputs status_inputs(std::map<RecordId, std::uint8_t>& levels) const = 0;
  virtual std::optional<RecordId> highlighted_host() const = 0;
  // The saved host of a tab; none for a local shell or no such tab.
  virtual std::optional<RecordId> tab_host(std::uint64_t tab_key) const = 0;
  // A tab's title as the strip shows it: the user's rename, else the session's own.
  virtual std::string shown_title(const SessionTab& t) const = 0;
  // Whether the tab is a member of the split shown (of two members or more):
  // its member frame then takes the keys.
  virtual bool in_shown_split(std::uint64_t tab_key) const = 0;
  // A question of a host's dial was refused by the user.
  virtual void attempt_refused(const RecordId& host) = 0;
  // What the next start reopens.
  virtual LayoutPicture layout_picture() const = 0;
  // The window's close check; true when it may close at once.
  virtual bool confirm_close() = 0;
  // The answers to the close and disconnect questions.
  virtual void answer_close_tab(bool close) = 0;
  virtual void answer_disconnect(bool disconnect) = 0;

  // A host chosen (its live tab, its attempt, or a new attempt), another
  // session of it beside a live tab, or a dial for another page with no host
  // page shown.
  virtual void select_host(const QString& id) = 0;
  virtual void new_session_for_host(const QString& id) = 0;
  virtual void connect_in_background(const RecordId& host) = 0;
  // The active tab as the menus see it, and their actions on it.
  virtual bool active_tab_live() const = 0;
  virtual bool reconnect_offered() const = 0;
  virtual std::optional<RecordId> active_tab_host() const = 0;
  virtual bool terminal_action(const QString& action) = 0;
  virtual void reconnect() = 0;
  virtual void ask_disconnect() = 0;
  virtual void ask_close_tab(const QString& key) = 0;
  // A tab's header shows its recording.
  virtual void set_recording(std::uint64_t tab_key, bool on) = 0;
  // The user replaced the key of `host` (a known-hosts lookup name).
  virtual void host_key_replaced(const std::string& host) = 0;

  // Each tab's extras by tab key (the palette lists the tabs in their order).
  virtual const std::map<std::uint64_t, TabInfo>& tab_info() const = 0;
  // The hosts' attempts, and the failure the page shows.
  virtual const std::vector<AttemptState>& attempts() const = 0;
  virtual const std::optional<ConnectionFailure>& failure() const = 0;
  // What places the tabs' terminals into the terminal area, and the tmux tabs'
  // windows and panes: the views read them; null once the sessions go.
  virtual void set_panes(QObject* panes) = 0;
  virtual void set_mux_tabs(QObject* mux_tabs) = 0;
  // The names of the remote edits whose changes have not reached the server
  // yet (display-safe, in the edit list's order); quitting asks while any is.
  using PendingEdits = std::function<std::vector<std::string>()>;
  virtual void set_pending_edits(PendingEdits pending) = 0;
  // The files still going up (true) or down (false), display-safe, in the
  // transfer panel's order; quitting names them and asks while any is.
  using RunningTransfers = std::function<std::vector<std::pair<bool, std::string>>()>;
  virtual void set_running_transfers(RunningTransfers running) = 0;

protected:
  ~TerminalControl() = default;
};

}  // namespace korvane::desktop::workspace
