#pragma once
// The terminals' state beside the workspace: connection attempts and their
// failure, the tab strip's extras (order, local numbers, names, restored tabs),
// the close check, the split and the recovery banner. The QML views read it as
// `workspace.terminals`; every click calls one invokable.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/frame/dialog.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/hosts/host_list.h"
#include "desktop/workspace/terminals/layout_picture.h"
#include "desktop/workspace/terminals/session_chooser.h"
#include "desktop/workspace/terminals/session_actions.h"
#include "desktop/workspace/terminals/split_view.h"
#include "desktop/workspace/terminals/tab_strip.h"
#include "desktop/workspace/terminals/terminal_area.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {

struct SessionTab;
struct KeyReviewView;
struct HostKeyRefusal;

class TerminalTabs final : public QObject, public TerminalControl {
  Q_OBJECT
  Q_PROPERTY(QVariantList tabStrip READ tab_strip_q NOTIFY changed)
  Q_PROPERTY(QVariantMap terminal READ terminal_q NOTIFY changed)
  Q_PROPERTY(QVariantMap failure READ failure_q NOTIFY changed)
  // The keys of the user's agent to pick from before the shown host is dialled; empty: no pick asked.
  Q_PROPERTY(QVariantList agentKeys READ agent_keys_q NOTIFY changed)
  // The sessions the shown attempt's host offers: title and rows; empty: no choice asked.
  Q_PROPERTY(QVariantMap sessionChooser READ session_chooser_q NOTIFY changed)
  // What places the tabs' terminals into the terminal area; null without sessions.
  Q_PROPERTY(QObject* panes READ panes NOTIFY changed)
  // The tmux tabs among the tabs: their windows and panes; null without sessions.
  Q_PROPERTY(QObject* muxTabs READ mux_tabs NOTIFY changed)

public:
  explicit TerminalTabs(WindowParts<TabsSummary, Navigation, ModalSlot, WaitLayer, SavedHosts, Notices> window);
  ~TerminalTabs() override;

  void set_session_actions(SessionActions* a) { actions_ = a; }
  // A tab's title as the strip shows it: the user's name for it, else its own.
  std::string shown_title(const SessionTab& t) const override;
  void set_panes(QObject* p) override { panes_ = p; }
  QObject* panes() const { return panes_; }
  void set_mux_tabs(QObject* m) override { mux_tabs_ = m; }
  QObject* mux_tabs() const { return mux_tabs_; }
  void set_pending_edits(PendingEdits p) override { pending_edits_ = std::move(p); }
  void set_running_transfers(RunningTransfers r) override { running_transfers_ = std::move(r); }

  // ---- opening sessions ----
  // A click or Enter on a host: its live tab, its attempt, or a new attempt.
  Q_INVOKABLE void select_host(const QString& id) override;
  // The new-session chooser's host: another session beside a live tab of the
  // host (its tab's title gets " · 2"); the host's attempt if one is running.
  void new_session_for_host(const QString& id) override;
  Q_INVOKABLE void retry_connection(const QString& id);
  // A click on a connection tab: that attempt's page (its chooser, its prompt),
  // even when the host has a live tab too; nothing when it is in front already.
  Q_INVOKABLE void show_connection(const QString& id);
  // The pick of one of the agent's keys: the host is dialled offering only it,
  // and its next connection takes the same key without asking.
  Q_INVOKABLE void choose_agent_key(int index);
  QVariantList agent_keys_q() const;
  // Whether a dial of the host asks which session to open: the user opens it
  // here (not another page in the background, a restore or a reconnect).
  bool asks_session_choice(const RecordId& host) const;
  // The host's connection is up and offers sessions: its attempt shows the
  // chooser until `answer` is given the pick (a cancel when the attempt goes).
  void ask_session_choice(const RecordId& host, chooser::ChooserData data, std::optional<std::string> remembered,
                          std::function<void(chooser::Answer)> answer);
  Q_INVOKABLE void answer_session_choice(int row);
  QVariantMap session_chooser_q() const;
  // Dials a saved host for another page (the Files page): no host page is
  // shown, and its tab joins the strip without being brought to the front.
  void connect_in_background(const RecordId& host) override;
  Q_INVOKABLE QString copy_connection_error() const;
  std::vector<AttemptState>& attempts() { return attempts_; }
  const std::vector<AttemptState>& attempts() const override { return attempts_; }
  const std::optional<RecordId>& shown_connection() const override { return shown_connection_; }
  // The busy page's Cancel while a saved host's attempt is shown; false without one.
  bool cancel_shown_attempt() override;
  // Results of the session calls. `host_shell`: a new shell of the host, which
  // runs its startup snippet and is followed as its shell; a herdr pane is not.
  void session_opened(const RecordId& host, const std::string& session_id, const std::string& route,
                      bool host_shell = true);
  // Another terminal of a connection that has its tab (a split, "open a terminal here"):
  // the host's connections still being made keep their tabs and questions.
  void terminal_opened(const RecordId& host, const std::string& session_id, const std::string& route);
  void session_failed(ConnectionFailure f);
  // A tmux tab of the host joins the strip in front (`session_id`: the tab's own id);
  // `chosen`: it is what the host's attempt was asked for, and the attempt is over.
  // `key`: its tmux session, which the saved workspace keeps for the next start.
  void mux_tab_opened(const RecordId& host, const std::string& session_id, const std::string& title,
                      bool chosen = false, const std::string& key = {});
  // The user cancelled a question of the host's sign-in: the attempt ends without a failure.
  void session_cancelled(const RecordId& host);
  // The user refused a question of the host's dial: the attempt is over for
  // the window even before the core's answer comes back, so Connect dials anew.
  void attempt_refused(const RecordId& host) override;
  const std::optional<ConnectionFailure>& failure() const override { return failure_; }
  // A numbered local shell tab over `session_id`.
  void open_local_shell(const std::string& session_id);
  const std::map<std::uint64_t, TabInfo>& tab_info() const override { return tab_info_; }
  // A tmux tab that goes on as a plain terminal (tmux's control mode stopped) offers a terminal's controls.
  void set_plain(const std::string& session_id);
  // The tab's header shows the recording and offers its stop.
  void set_recording(std::uint64_t tab_key, bool on) override;
  // What a host's rows need for their status: attempts, tabs and the open prompt.
  StatusInputs status_inputs(std::map<RecordId, std::uint8_t>& levels) const override;
  // The host whose rows the sidebar marks: the shown attempt's, else the shown tab's.
  std::optional<RecordId> highlighted_host() const override;
  std::optional<RecordId> tab_host(std::uint64_t tab_key) const override {
    const auto it = tab_info_.find(tab_key);
    return it == tab_info_.end() ? std::nullopt : it->second.host;
  }

  // ---- tabs ----
  std::vector<TabOrder> tab_orders() const;
  Q_INVOKABLE void reorder_tabs(const QString& dragged, const QString& target);
  // Next/previous tab through the tabs, then the session rows; true when used.
  Q_INVOKABLE bool cycle_tab(bool next) override;
  void set_session_list(SessionList* list) override { session_list_ = list; }
  Q_INVOKABLE void rename_tab(const QString& key, const QString& text);
  // The tab of `session_id` is called `title` now (a tmux session renamed); a name the user gave it stays.
  void retitle(const std::string& session_id, const std::string& title);
  Q_INVOKABLE QVariantList tab_menu(const QString& key) const;
  // A tab menu entry by its text key (as tab_menu lists them).
  Q_INVOKABLE void run_tab_menu(const QString& key, const QString& entry);
  // The close check before closing a tab: a live session asks first.
  Q_INVOKABLE void ask_close_tab(const QString& key) override;
  Q_INVOKABLE void answer_close_tab(bool close) override;
  // The first of the tabs the open close question is about.
  std::optional<std::uint64_t> closing_tab() const {
    return closing_tabs_.empty() ? std::nullopt : std::optional(closing_tabs_.front());
  }
  const std::vector<std::uint64_t>& closing_tabs() const { return closing_tabs_; }
  // The active tab as the Edit and Session menus see it.
  bool active_tab_remote() const;
  bool active_tab_live() const override;
  bool reconnect_offered() const override;  // its recovery waits, or its connection ended (reconnect_ended_offered)
  // The active tab's connection ended (disconnected, or its recovery given up)
  // and its host is still saved: Reconnect dials that host again.
  bool reconnect_ended_offered() const;
  // A waiting recovery tries now; an ended tab gets a new shell in its place
  // (on its connection while that stands, else on a new dial of its host; the
  // ended tab stays as it was if that fails).
  Q_INVOKABLE void reconnect() override;
  std::optional<RecordId> active_tab_host() const override;  // the saved host of a remote tab
  // Copy, paste, select all, clear to the active pane; larger/smaller to every pane of the tab.
  bool terminal_action(const QString& action) override;
  // Drops the active tab's connection after asking; the tab keeps what it showed.
  void ask_disconnect() override;
  void answer_disconnect(bool disconnect) override;
  // The window's close check; true when it may close at once.
  bool confirm_close() override;
  const std::vector<RestoredTab>& restored_tabs() const { return restored_; }
  Q_INVOKABLE void reopen_restored_tab(int index);
  // Start: a host tab of the last run; its session starts at once and the
  // entry stays (shown and saved) until a tab of that host opens.
  void restore_host_tab(RestoredTab tab) override;
  // The quit question's title and body: the live remote sessions it would end,
  // by name, then a line for each remote edit whose changes are not uploaded.
  void quit_texts(ModalDialog& d, const std::vector<std::string>& pending_edits,
                  const std::vector<std::pair<bool, std::string>>& running_transfers) const;
  // A tab of the saved split is open again; the split comes back with its second member.
  void restore_split_member(std::uint64_t key, SplitAxis axis, std::int64_t place = -1) override;
  // A reopened local shell keeps the numbered title it had, unless another tab holds that number now.
  void restore_local_title(std::uint64_t key, const std::string& title) override;
  // What the next start reopens: the open tabs in their places and the last
  // run's host tabs that have not reopened yet.
  LayoutPicture layout_picture() const override;
  // While the shown tab's banner counts down to the next try, the view is
  // redrawn as each second passes; otherwise no timer runs.
  void tick_countdown();
  std::optional<std::string> working_directory(const std::string& session_id) const override {
    return actions_ ? actions_->working_directory(session_id) : std::nullopt;
  }
  std::uint8_t tab_status(const SessionTab& t) const;

  // ---- split ----
  Q_INVOKABLE void split_active_tab(int axis);
  Q_INVOKABLE void start_broadcast();
  Q_INVOKABLE void stop_broadcast();
  Q_INVOKABLE void leave_split(const QString& key);
  Q_INVOKABLE void focus_split(const QString& key);
  // Ctrl+Shift+arrows: the previous or next member of the shown split takes the
  // keys (round the ends); false when no split is shown.
  bool move_panel(bool next) override;
  // The find bar over the active terminal's scrollback; false without one.
  bool open_find() override;
  const std::optional<SplitView>& split() const { return split_; }
  bool in_shown_split(std::uint64_t tab_key) const override {
    return split_ && split_->members.size() >= 2 && std::ranges::find(split_->members, tab_key) != split_->members.end();
  }
  bool split_join_pending() const { return split_join_pending_; }
  // The split's new pane could not start: the next tab opens on its own.
  void cancel_split_join() { split_join_pending_ = false; }

  // ---- herdr pane tabs ----
  // The tab of `session_id` shows a herdr pane.
  void herdr_tab_opened(const std::string& session_id, HerdrTab tab);
  // The active tab shows a herdr pane whose stream ended.
  bool herdr_ended() const;
  // The ended herdr tab's pane opened again, or a new shell of its host, in its place.
  Q_INVOKABLE void reopen_herdr();
  Q_INVOKABLE void replace_missing_session();
  // The ended tab `tab_key` shows `session_id` from now on, in its place with
  // its name; false when the tab is gone.
  bool reopened_in_tab(std::uint64_t tab_key, const std::string& session_id);
  // After a reconnect in `tab_key`: the other tabs its host's disconnect ended come back on `session_id`'s connection.
  void rejoin_disconnected(std::uint64_t tab_key, const std::string& session_id);
  // The host's next session shows in the tab `tab_key` (as a reconnect's does).
  void replace_with_next(const RecordId& host, std::uint64_t tab_key);
  // A new session of the host dialled to stand in the tab's place.
  void dial_in_place(const RecordId& host, std::uint64_t tab_key, bool another);
  // Who carries out the two ways on: `reopen` the pane, else a new shell.
  struct HerdrEnded {
    RecordId host;
    HerdrTab tab;
    std::uint64_t tab_key = 0;
    std::string session_id;  // the ended tab's
    bool reopen = false;
  };
  void on_herdr_ended(std::function<void(const HerdrEnded&)> f) { herdr_ended_ = std::move(f); }
  // Who opens a restored herdr tab's pane again (the host dialled first when needed).
  void on_herdr_restore(std::function<void(const RecordId&, const HerdrTab&)> f) { herdr_restore_ = std::move(f); }
  // The herdr pane `tab` of the host opens next: its tab takes the place of
  // the restored entry saved with that pane, if there is one.
  void herdr_opening(const RecordId& host, HerdrTab tab) { herdr_opening_.emplace(host, std::move(tab)); }

  // ---- tmux tabs saved and restored ----
  // What a tab's multiplexer shows now, as its saved binding (none: the
  // binding it opened with is kept); the tmux tabs answer.
  void on_live_binding(std::function<std::optional<std::string>(const std::string& session_id)> f) {
    live_binding_ = std::move(f);
  }
  // The window and pane a restored tmux tab showed when saved, taken once by
  // its tab when tmux reports the session's windows.
  std::optional<std::string> take_restored_binding(const std::string& session_id);
  // The folder of the host's restored shell entry a new dial's tab takes, if it kept one.
  std::optional<std::string> restored_folder(const RecordId& host) const;
  // The host's restored shell entry a dial's tab takes, or the end.
  std::optional<std::size_t> restored_shell_entry(const RecordId& host) const;

  // ---- recovery ----
  Q_INVOKABLE void retry_recovery();
  // The user replaced the key of `host` (a known-hosts lookup name): the tabs
  // whose recovery its changed key stopped reconnect.
  void host_key_replaced(const std::string& host) override;
  Q_INVOKABLE void stop_recovery();
  void set_now_ms(std::function<std::int64_t()> f) { now_ms_ = std::move(f); }

  QVariantList tab_strip_q() const;
  QVariantMap terminal_q() const;
  QVariantMap failure_q() const;

signals:
  void changed();

private:
  void notify();
  void drop_stale_broadcast();
  std::optional<std::size_t> tab_of_host(const RecordId& id) const;
  void open_host(const QString& id, bool another);
  // The shown failure's key review, with the name of the saved host where the dial stopped.
  std::optional<KeyReviewView> key_review() const;
  // A tab whose recovery stopped on a server key it refused, and that refusal.
  std::optional<HostKeyRefusal> tab_refusal(const SessionTab& t) const;
  QVariantMap tab_key_review(const SessionTab& t, const TabInfo& info) const;
  // Closes the tabs: those with nothing running at once, the live ones after one question.
  void close_tabs(std::vector<std::uint64_t> keys);
  // The tab goes with its session.
  void end_tab(std::uint64_t key);
  // `placed`: the restored entry the tab takes the place of.
  void add_session_tab(const std::string& title, const std::string& session_id, TabEntry entry, TabInfo info,
                       const RestoredTab* placed = nullptr);
  // A terminal tab of a saved host: its entry, where it goes, and its name (`route` for a host not saved).
  struct HostTab {
    TabEntry entry;
    TabInfo info;
    std::string name;
  };
  HostTab host_tab(const RecordId& host, const std::string& route);
  // The host's next restored tab after one of its dials landed: a shell on
  // that connection (`session_id`, none after a tmux tab), else one more dial.
  void restore_next(const RecordId& host, const std::string& session_id, const std::string& route);
  void rebuild_host_rows();
  // The dial of a host the user opens: a remembered agent key, or the agent
  // check first, which may ask for a pick.
  void begin_dial(const RecordId& host);

  TabsSummary& tab_summary_;
  Navigation& nav_;
  ModalSlot& modal_;
  WaitLayer& wait_layer_;
  SavedHosts& saved_hosts_;
  Notices& notices_;
  SessionActions* actions_ = nullptr;
  SessionList* session_list_ = nullptr;
  QObject* panes_ = nullptr;
  QObject* mux_tabs_ = nullptr;
  PendingEdits pending_edits_;
  RunningTransfers running_transfers_;
  std::vector<AttemptState> attempts_;
  std::optional<RecordId> shown_connection_;
  std::set<RecordId> background_;  // hosts whose next tab opens behind the page shown
  bool quiet_tab_ = false;          // the tab being added stays behind
  std::optional<ConnectionFailure> failure_;
  std::map<std::uint64_t, TabInfo> tab_info_;
  std::int64_t next_order_ = 1;
  std::vector<RestoredTab> restored_;
  // The entry a click dialled for, by host: the dial's tab takes its place.
  std::map<RecordId, RecordId> clicked_entry_;
  // Hosts whose restored tabs wait for one dial: its questions are asked once for all of them.
  std::set<RecordId> restore_dials_;
  std::vector<std::uint64_t> closing_tabs_;  // the live tabs the close question is about
  std::optional<std::string> disconnecting_;  // the session the disconnect question is about
  std::map<RecordId, std::uint64_t> reconnecting_;  // host -> its ended tab a new dial replaces
  // host -> the tabs its last disconnect ended: a reconnect of one brings the others back with it.
  std::map<RecordId, std::vector<std::uint64_t>> disconnected_;
  std::optional<SplitView> split_;
  // The saved split's members open so far, with their panes' saved places.
  std::vector<std::pair<std::uint64_t, std::int64_t>> restored_split_;
  std::shared_ptr<void> countdown_;  // the pending tick of the banner's countdown
  bool split_join_pending_ = false;
  std::function<std::int64_t()> now_ms_;
  struct AgentPick {
    RecordId host;
    std::vector<AgentKeyOffer> keys;
  };
  std::optional<AgentPick> agent_pick_;
  struct PendingChoice {
    chooser::ChooserData data;
    std::optional<std::string> remembered;
    std::function<void(chooser::Answer)> answer;
  };
  std::map<RecordId, PendingChoice> choices_;  // by host
  // The host's attempt marked as waiting for the chooser's pick, or not.
  void set_choosing(const RecordId& host, bool choosing);
  // The host's pending choice goes: its owner hears a cancel.
  void drop_choice(const RecordId& host);
  std::map<RecordId, Bytes> key_choices_;  // host -> the agent key picked for it
  std::function<void(const HerdrEnded&)> herdr_ended_;
  std::function<void(const RecordId&, const HerdrTab&)> herdr_restore_;
  std::optional<std::pair<RecordId, HerdrTab>> herdr_opening_;
  std::set<RecordId> herdr_dialled_;  // hosts a restored herdr pane dialled; the next restored shell is that dial's
  std::function<std::optional<std::string>(const std::string&)> live_binding_;
  std::map<std::string, std::string> restored_bindings_;  // by the session id of the tmux tab that took its entry
  void herdr_way_on(bool reopen);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
