#pragma once
// The layout's state beside the workspace: the host book view with search and
// group filter, the sidebar rows, connection attempts, the tab strip's extras
// (order, local numbers, names, restored tabs) and the split. The QML views
// read it as `workspace.layout`; every click calls one invokable.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/frame/dialog.h"
#include "desktop/workspace/hosts/host_list_model.h"
#include "desktop/workspace/terminals/layout_picture.h"
#include "desktop/workspace/terminals/session_actions.h"
#include "desktop/workspace/terminals/split_view.h"
#include "desktop/workspace/terminals/tab_strip.h"
#include "desktop/workspace/terminals/terminal_area.h"

namespace korvane::desktop::workspace {

class Workspace;
struct SessionTab;

struct TabInfo {
  std::int64_t order = 0;
  std::uint32_t local_number = 0;  // 0: not a local shell
  std::optional<RecordId> host;
  std::string route;  // empty for a local shell
  std::string user_name;  // the tab menu's rename; empty: the original title
  bool recording = false;
};

struct RestoredTab {
  RecordId id;
  std::string title;
  std::optional<RecordId> host;
  // Where it stood when saved: its place in the strip (below 0: after the
  // others), its split, and whether it was the tab shown.
  std::int64_t order = -1;
  std::optional<SplitAxis> split;
  bool active = false;
};

struct SavedHostsNotice {
  std::vector<RecordId> saved_ids;
  std::vector<RecordId> hidden_ids;
  std::string first_name;
  bool showing_hidden = false;
  bool hidden_by_group = false;
  // Clears a notice without hidden hosts after 4 s; dropped with the notice.
  std::shared_ptr<void> dismiss_task;
};

class WorkspaceLayout final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* hostRows READ host_rows CONSTANT)
  Q_PROPERTY(QObject* sidebarRows READ sidebar_rows_model CONSTANT)
  Q_PROPERTY(QString query READ query_q NOTIFY changed)
  Q_PROPERTY(int groupFilterMode READ group_filter_mode NOTIFY changed)
  Q_PROPERTY(QString groupFilterLabel READ group_filter_label NOTIFY changed)
  Q_PROPERTY(QString chipLabel READ chip_label NOTIFY changed)
  Q_PROPERTY(bool includeSubgroups READ include_subgroups NOTIFY changed)
  Q_PROPERTY(bool hasGroups READ has_groups NOTIFY changed)
  Q_PROPERTY(int hostCount READ host_count NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(bool hostsInFront READ hosts_in_front NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(bool sidebarCollapsed READ sidebar_collapsed NOTIFY changed)
  Q_PROPERTY(QString notice READ notice_q NOTIFY changed)
  Q_PROPERTY(QVariantList sections READ sections_q NOTIFY changed)
  Q_PROPERTY(QVariantList tabStrip READ tab_strip_q NOTIFY changed)
  Q_PROPERTY(QVariantMap terminal READ terminal_q NOTIFY changed)
  Q_PROPERTY(QVariantMap failure READ failure_q NOTIFY changed)
  Q_PROPERTY(QVariantMap savedNotice READ saved_notice_q NOTIFY changed)
  // What places the tabs' terminals into the terminal area; null without sessions.
  Q_PROPERTY(QObject* panes READ panes NOTIFY changed)

public:
  explicit WorkspaceLayout(Workspace& ws);
  ~WorkspaceLayout() override;

  void set_session_actions(SessionActions* a) { actions_ = a; }
  void set_panes(QObject* p) { panes_ = p; }
  QObject* panes() const { return panes_; }
  // A new host book view: hosts, groups (with their labels), tags and endpoint lines.
  void set_host_book(std::vector<HostEntry> hosts, std::vector<GroupRow> groups, std::vector<TagRow> tags,
                     Endpoints endpoints);
  const std::vector<HostEntry>& hosts() const { return hosts_; }
  const std::vector<GroupRow>& groups() const { return groups_; }
  const std::vector<TagRow>& tags() const { return tags_; }
  const std::vector<SidebarRow>& sidebar_rows() const { return sidebar_rows_; }
  // The endpoint line of a listed host ("user@address:port"); empty for a host not listed.
  std::string endpoint_of(const RecordId& host) const;
  // Rebuilds the sidebar rows and the host list rows from the host book and the filter.
  void refresh_sidebar();
  HostFilter make_filter() const;

  // ---- search and group filter ----
  Q_INVOKABLE void search_changed(const QString& text);
  // mode 0 all, 1 hosts without group, 2 the group `id`.
  Q_INVOKABLE void set_group_filter(int mode, const QString& id);
  Q_INVOKABLE void toggle_include_subgroups();
  // The sidebar chip: clears without leaving the current page.
  Q_INVOKABLE void clear_group_filter();
  // The host list bar's button: clears and returns to the host list.
  Q_INVOKABLE void clear_group_filter_and_show_hosts();
  Q_INVOKABLE void show_group_hosts(const QString& id);
  GroupFilter group_filter() const { return filter_; }
  void show_saved_notice(const std::vector<RecordId>& ids);
  Q_INVOKABLE void saved_notice_show();
  const std::optional<SavedHostsNotice>& saved_notice() const { return saved_notice_; }

  // ---- opening sessions ----
  // A click or Enter on a host: its live tab, its attempt, or a new attempt.
  Q_INVOKABLE void select_host(const QString& id);
  Q_INVOKABLE void retry_connection(const QString& id);
  Q_INVOKABLE QString copy_connection_error() const;
  std::vector<AttemptState>& attempts() { return attempts_; }
  const std::optional<RecordId>& shown_connection() const { return shown_connection_; }
  // Results of the session calls.
  void session_opened(const RecordId& host, const std::string& session_id, const std::string& route);
  void session_failed(ConnectionFailure f);
  // The user cancelled a question of the host's sign-in: the attempt ends without a failure.
  void session_cancelled(const RecordId& host);
  const std::optional<ConnectionFailure>& failure() const { return failure_; }
  // A numbered local shell tab over `session_id`.
  void open_local_shell(const std::string& session_id);
  const std::map<std::uint64_t, TabInfo>& tab_info() const { return tab_info_; }

  // ---- tabs ----
  std::vector<TabOrder> tab_orders() const;
  Q_INVOKABLE void reorder_tabs(const QString& dragged, const QString& target);
  // Next/previous tab through the tabs, then the session rows; true when used.
  Q_INVOKABLE bool cycle_tab(bool next);
  void set_session_rows(std::size_t n) { session_rows_ = n; }
  std::optional<std::size_t> chosen_session_row() const { return chosen_row_; }
  Q_INVOKABLE void rename_tab(const QString& key, const QString& text);
  Q_INVOKABLE QVariantList tab_menu(const QString& key) const;
  // The close check before closing a tab: a live session asks first.
  Q_INVOKABLE void ask_close_tab(const QString& key);
  Q_INVOKABLE void answer_close_tab(bool close);
  std::optional<std::uint64_t> closing_tab() const { return closing_tab_; }
  // The window's close check; true when it may close at once.
  bool confirm_close();
  void set_restored_tabs(std::vector<RestoredTab> tabs) { restored_ = std::move(tabs); }
  const std::vector<RestoredTab>& restored_tabs() const { return restored_; }
  Q_INVOKABLE void reopen_restored_tab(int index);
  // Start: a host tab of the last run; its session starts at once and the
  // entry stays (shown and saved) until a tab of that host opens.
  void restore_host_tab(RestoredTab tab);
  void restore_split(std::vector<std::uint64_t> members, SplitAxis axis);
  // The quit question's title and body: the live remote sessions it would end, by name.
  void quit_texts(ModalDialog& d) const;
  // A tab of the saved split is open again; the split comes back with its second member.
  void restore_split_member(std::uint64_t key, SplitAxis axis);
  // A reopened local shell keeps the numbered title it had, unless another tab holds that number now.
  void restore_local_title(std::uint64_t key, const std::string& title);
  // While the shown tab's banner counts down to the next try, the view is
  // redrawn as each second passes; otherwise no timer runs.
  void tick_countdown();
  std::optional<std::string> working_directory(const std::string& session_id) const {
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
  bool move_panel(bool next);
  // The find bar over the active terminal's scrollback; false without one.
  bool open_find();
  const std::optional<SplitView>& split() const { return split_; }
  bool split_join_pending() const { return split_join_pending_; }
  // The split's new pane could not start: the next tab opens on its own.
  void cancel_split_join() { split_join_pending_ = false; }

  // ---- recovery ----
  Q_INVOKABLE void retry_recovery();
  Q_INVOKABLE void stop_recovery();

  // ---- frame ----
  Q_INVOKABLE QVariantMap topBar(double width) const;
  Q_INVOKABLE bool sidebarHostArea(double height) const;
  Q_INVOKABLE void toggle_sidebar();
  Q_INVOKABLE void cancel_connect();
  // "cancel-connect" on a host page that is not a saved host's attempt (a
  // connection test); true when it was one.
  void set_page_cancel(std::function<bool(const std::string& page)> f) { page_cancel_ = std::move(f); }
  Q_INVOKABLE void toggle_full_screen();
  Q_INVOKABLE void open_sync_settings();
  // A tab menu entry by its text key (as tab_menu lists them).
  Q_INVOKABLE void run_tab_menu(const QString& key, const QString& entry);
  std::optional<std::string> notice() const { return notice_; }
  void set_notice(std::optional<std::string> n) { notice_ = std::move(n); }
  void set_sync_indicator(std::optional<std::uint8_t> code, bool pending) { sync_code_ = code, sync_pending_ = pending; }
  void set_now_ms(std::function<std::int64_t()> f) { now_ms_ = std::move(f); }

  QObject* host_rows() { return &page_rows_; }
  QObject* sidebar_rows_model() { return &side_rows_; }
  QString query_q() const { return QString::fromStdString(query_); }
  int group_filter_mode() const { return int(filter_.mode); }
  QString group_filter_label() const;
  QString chip_label() const;
  bool include_subgroups() const { return include_subgroups_; }
  bool has_groups() const { return !groups_.empty(); }
  int host_count() const { return int(hosts_.size()); }
  QString hint() const;
  bool hosts_in_front() const;
  QString content() const;
  bool sidebar_collapsed() const { return sidebar_collapsed_; }
  QString notice_q() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
  QVariantList sections_q() const;
  QVariantList tab_strip_q() const;
  QVariantMap terminal_q() const;
  QVariantMap failure_q() const;
  QVariantMap saved_notice_q() const;

signals:
  void changed();

private:
  void notify();
  void rebuild_rows();
  void refresh_status();
  void drop_stale_broadcast();
  StatusInputs status_inputs(std::map<RecordId, std::uint8_t>& levels) const;
  const vault::records::Host* find_host(const RecordId& id) const;
  std::optional<std::size_t> tab_of_host(const RecordId& id) const;
  std::string shown_title(const SessionTab& t) const;
  // Closes the tabs in turn; a live remote one asks first and holds back the rest.
  void close_tabs(std::vector<std::uint64_t> keys);
  // The tab goes with its session.
  void end_tab(std::uint64_t key);
  // `placed`: the restored entry the tab takes the place of.
  void add_session_tab(const std::string& title, const std::string& session_id, TabEntry entry, TabInfo info,
                       const RestoredTab* placed = nullptr);

  Workspace& ws_;
  SessionActions* actions_ = nullptr;
  QObject* panes_ = nullptr;
  std::vector<HostEntry> hosts_;
  std::vector<GroupRow> groups_;
  std::vector<TagRow> tags_;
  Endpoints endpoints_;
  std::string query_;
  GroupFilter filter_;
  bool include_subgroups_ = false;
  std::optional<SavedHostsNotice> saved_notice_;
  std::vector<SidebarRow> sidebar_rows_;
  std::vector<HostSection> filtered_;
  bool rows_fresh_ = false;  // the filter's sections, unsupported records included
  // Per host, what its rows show, made once per host book rather than per keystroke.
  // Replaced, never changed in place: the models keep the one their rows point into.
  HostRowTexts row_text_ = std::make_shared<const std::vector<HostRowText>>();
  std::vector<std::size_t> page_row_hosts_;  // host position per page row, for status updates
  std::vector<AttemptState> attempts_;
  std::optional<RecordId> shown_connection_;
  std::optional<ConnectionFailure> failure_;
  std::map<std::uint64_t, TabInfo> tab_info_;
  std::int64_t next_order_ = 1;
  std::vector<RestoredTab> restored_;
  std::size_t session_rows_ = 0;
  std::optional<std::size_t> chosen_row_;
  std::optional<std::uint64_t> closing_tab_;
  std::vector<std::uint64_t> close_queue_;  // the menu's close others / to the right, after closing_tab_
  std::optional<SplitView> split_;
  std::vector<std::uint64_t> restored_split_;  // the saved split's members open so far
  std::shared_ptr<void> countdown_;  // the pending tick of the banner's countdown
  bool split_join_pending_ = false;
  bool sidebar_collapsed_ = false;
  std::optional<std::string> notice_;
  std::optional<std::uint8_t> sync_code_;
  bool sync_pending_ = false;
  std::function<std::int64_t()> now_ms_;
  std::function<bool(const std::string&)> page_cancel_;
  HostListModel page_rows_, side_rows_;
};

}  // namespace korvane::desktop::workspace
