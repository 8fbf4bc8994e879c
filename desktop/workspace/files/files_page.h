#pragma once
// The Files page: a local and a remote pane with typed paths, hidden entries
// shown or not, the folders each session last showed, selection and folder
// item counts. The remote pane browses the session of the tab the page was
// opened from and follows it: a dropped connection says so, a restored one
// lists again. Lives on the UI thread; its core work goes through FilesBackend.
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <QString>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/record_id.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/files/edits.h"
#include "desktop/workspace/files/files_backend.h"
#include "desktop/workspace/files/pane_model.h"
#include "desktop/workspace/files/transfers.h"
#include "desktop/workspace/frame/tabs_summary.h"

namespace korvane::desktop::workspace::files {

enum class Side : std::uint8_t { local = 0, remote = 1 };

struct RemoteBinding {
  std::string title;       // the tab's title
  std::string session_id;  // the tab's, in the 36-character form
  RecordId session;        // the core's session behind the tab (shared by the tabs of one connection)
  std::string host_id;     // the host record, when the session has one
  std::uint64_t tab_key = 0;
};

// A saved host the server's pane can connect to.
struct HostChoice {
  RecordId id;
  std::string name;
};

// How the page reaches the saved hosts and dials one (through the frame's
// connection path: the questions of the sign-in come as they always do, and
// the session gets its tab in the strip).
struct HostConnector {
  // Saved hosts matching the query (name, address or endpoint), in the host list's order.
  std::function<std::vector<HostChoice>(const std::string& query)> hosts;
  std::function<void(const RecordId&)> connect;
  // Whether the host's dial still runs, and its error once it failed.
  std::function<bool(const RecordId&)> dialling;
  std::function<std::optional<CodedError>(const RecordId&)> failure;
};

struct RememberedFolders {
  std::string local;
  std::optional<std::string> remote;
};

class FilesPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString localTitle READ local_title NOTIFY changed)
  Q_PROPERTY(QString remoteTitle READ remote_title NOTIFY changed)
  Q_PROPERTY(QString localFolder READ local_folder NOTIFY changed)
  Q_PROPERTY(QString remoteFolder READ remote_folder NOTIFY changed)
  Q_PROPERTY(QString localStatus READ local_status NOTIFY changed)
  Q_PROPERTY(QString remoteStatus READ remote_status NOTIFY changed)
  Q_PROPERTY(QString folderStatus READ folder_status NOTIFY changed)
  Q_PROPERTY(QString localSelection READ local_selection NOTIFY changed)
  Q_PROPERTY(QString remoteSelection READ remote_selection NOTIFY changed)
  Q_PROPERTY(bool hasRemote READ has_remote NOTIFY changed)
  Q_PROPERTY(bool remoteReady READ remote_ready NOTIFY changed)
  Q_PROPERTY(bool showHidden READ show_hidden NOTIFY changed)
  Q_PROPERTY(QObject* localPane READ local_pane CONSTANT)
  Q_PROPERTY(QObject* remotePane READ remote_pane CONSTANT)
  Q_PROPERTY(QObject* transfers READ transfers_q CONSTANT)
  Q_PROPERTY(bool canUpload READ can_upload NOTIFY changed)
  Q_PROPERTY(bool canDownload READ can_download NOTIFY changed)
  Q_PROPERTY(bool canEdit READ can_edit NOTIFY changed)
  Q_PROPERTY(bool canOpenTerminal READ can_open_terminal NOTIFY changed)
  Q_PROPERTY(QObject* edits READ edits_q CONSTANT)
  // Without a server in the pane: the connected sessions the user can choose from.
  Q_PROPERTY(QVariantList sessions READ sessions_q NOTIFY changed)
  // Without a server in the pane: saved hosts not connected, to connect from here.
  Q_PROPERTY(QVariantList hosts READ hosts_q NOTIFY changed)
  Q_PROPERTY(QString hostQuery READ host_query NOTIFY changed)
  Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
  // The height of the area under the panes that holds the transfers and the
  // edited files, as the user dragged it; the panes never move as rows come.
  Q_PROPERTY(int panelsHeight READ panels_height WRITE set_panels_height NOTIFY changed)

public:
  // `live`: whether a session's connection stands now; `home`: this computer's home folder.
  FilesPage(TabsSummary& window, FilesBackend backend, std::function<bool(const std::string&)> live, std::string home,
            QObject* parent = nullptr);
  ~FilesPage() override;

  // The workspace entered the page (`from_tab`: the tab shown before; `folder`: a remote folder to open).
  void enter(std::optional<std::size_t> from_tab, std::optional<std::string> folder);
  // Whether a session's connection stands now (a reconnecting one does not);
  // unset: the session being live is enough.
  void set_connected(std::function<bool(const std::string&)> f) { connected_ = std::move(f); }
  // The core's session of a tab's session id: a further terminal on a
  // connection ("Open terminal here", a split) has an id of its own.
  // Unset: the tab's id is the session's.
  void set_session_of(std::function<std::optional<RecordId>(const std::string&)> f) { session_of_ = std::move(f); }
  void set_connector(HostConnector c) { connector_ = std::move(c); }
  // Opens a tab on the bound session's connection whose shell starts in a folder.
  void set_terminal_opener(std::function<void(const std::string& session_id, const std::string& folder)> f) {
    terminal_opener_ = std::move(f);
  }
  // Another page was shown: the page's work stops and its results are dropped.
  void leave();

  bool shown() const { return shown_; }
  QString local_title() const;
  QString remote_title() const;
  QString local_folder() const;
  QString remote_folder() const;
  QString local_status() const { return qs(local_status_); }
  QString remote_status() const;
  QString folder_status() const { return qs(folder_status_); }
  QString local_selection() const { return selection_text(local_); }
  QString remote_selection() const { return selection_text(remote_); }
  bool has_remote() const { return binding_.has_value(); }
  bool remote_ready() const { return remote_ready_; }
  bool show_hidden() const { return show_hidden_; }
  QObject* local_pane() { return &local_; }
  QObject* remote_pane() { return &remote_; }
  QObject* transfers_q() { return &transfers_; }
  TransferPanel& transfers() { return transfers_; }
  bool can_upload() const;
  bool can_download() const;
  // Exactly one remote file selected on a ready server.
  bool can_edit() const;
  QObject* edits_q() { return &edits_; }
  EditList& edits() { return edits_; }
  PaneModel& pane(Side s) { return s == Side::local ? local_ : remote_; }
  const std::optional<RemoteBinding>& binding() const { return binding_; }
  const std::shared_ptr<core::session::files::Browser>& browser() const { return browser_; }
  const std::optional<std::string>& local_path() const { return local_folder_; }
  const std::optional<std::string>& remote_path() const { return remote_folder_; }
  const std::map<std::string, RememberedFolders>& remembered() const { return remembered_; }

  Q_INVOKABLE QString tr(const QString& key) const;
  // A typed path (Enter in the pane's path field).
  Q_INVOKABLE void open_path(int side, const QString& text);
  Q_INVOKABLE void open_parent(int side);
  // A click on a row selects it (Qt modifiers: Ctrl/Super toggle, Shift extends).
  Q_INVOKABLE void click_row(int side, int row, int modifiers);
  // A double click on a row: a folder opens; a file stays as it is.
  Q_INVOKABLE void open_row(int side, int row);
  // Enter: the one selected row opens when it is a folder.
  Q_INVOKABLE void open_current(int side);
  // Up/Down: the selection moves to the row before or after; the row now selected (-1: none).
  Q_INVOKABLE int step_selection(int side, int delta);
  // Typed letters: the first row from the top whose name begins with them (case
  // folded) is selected; the row (-1: none, the selection stays).
  Q_INVOKABLE int find_row(int side, const QString& prefix);
  Q_INVOKABLE void toggle_hidden();
  Q_INVOKABLE void refresh();
  // Rows `first`..`end` are drawn: folders among them get their item counts.
  Q_INVOKABLE void rows_shown(int side, int first, int end);
  // The selected files of this computer's pane go up into the server's folder, and back down.
  Q_INVOKABLE void upload_selected();
  Q_INVOKABLE void download_selected();
  // A drop of text/uri-list on a pane: local files dropped on the server's pane go up.
  Q_INVOKABLE bool drop_uris(int side, const QString& uri_list);
  // A drag out of a pane begins on `row` (a row outside the selection becomes
  // the selection): this computer's rows as a text/uri-list of file URLs; the
  // server's rows have no path here and give none.
  Q_INVOKABLE QString drag_begin(int side, int row);
  // The card that travels with a drag begun on `row`: "{count} items" of what goes.
  Q_INVOKABLE QString drag_label(int side, int row) const;
  // Rows dragged from the other pane dropped on `side`: they go across (down or up).
  Q_INVOKABLE bool drop_rows(int side, int from_side);
  QVariantList sessions_q() const;
  // The server's pane takes the chosen connected session.
  Q_INVOKABLE void choose_session(const QString& id);
  QVariantList hosts_q() const;
  QString host_query() const { return QString::fromStdString(host_query_); }
  bool connecting() const { return connecting_.has_value(); }
  Q_INVOKABLE void search_hosts(const QString& text);
  // A saved host dialled from the page; its session is browsed once it stands.
  Q_INVOKABLE void connect_host(const QString& id);
  // The selected remote file opens in an editor of this computer; saves go back to the server.
  Q_INVOKABLE void edit_selected();
  // A terminal on the server in the folder the server's pane shows.
  bool can_open_terminal() const { return binding_ && remote_ready_ && remote_folder_ && terminal_opener_; }
  Q_INVOKABLE void open_terminal_here();

  void set_folder_status(std::optional<std::string> t) { folder_status_ = std::move(t), emit changed(); }
  int panels_height() const { return panels_height_; }
  void set_panels_height(int h);

signals:
  void changed();

private:
  static QString qs(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
  QString selection_text(const PaneModel& p) const;
  std::string text(std::string_view key) const;
  void open_local(std::string folder, std::optional<std::string> fallback);
  void open_remote(std::optional<std::string> requested, bool fallback_to_home);
  void remember();
  // The session's state moved (any workspace change): stale or listed again.
  void follow_session();
  // A requested remote folder the pane could not show: which one, and why.
  std::string refused_text(const std::string& folder, core::session::files::RemoteFolderListing::Refused why) const;
  bool connected(const std::string& id) const { return connected_ ? connected_(id) : live_ && live_(id); }
  std::optional<RecordId> core_session(const std::string& tab_session_id) const;
  std::optional<RemoteBinding> binding_of(const SessionTab& t) const;
  std::optional<std::string> remembered_local() const;
  std::string remember_key() const { return binding_ ? binding_->session_id : std::string(); }
  // The folders of earlier runs for the pane's host ("" without a session).
  std::string saved_key() const { return binding_ ? binding_->host_id : std::string(); }
  void seed_from_saved();
  // One upload row per local file into the remote pane's folder.
  void upload_paths(const std::vector<std::string>& paths);
  // A local folder up as one job into the server's folder.
  void upload_folder(std::string local, const core::session::files::RemotePath& into);
  // A folder read first, then one row per file; the page says what was left out.
  void transfer_folder(bool upload, std::string local, core::session::files::RemotePath remote, std::string name);
  void written(TransferDirection d, const std::string& folder, const std::string& session_id);
  void set_hidden(bool show);
  void recount(Side s);
  // The bound session's folder listed, what its host left offered.
  void open_bound(std::optional<std::string> folder);
  Handle hidden_task_;
  // The host dialled from the page: bound once its tab's session stands, or its failure said.
  void follow_connect();
  HostConnector connector_;
  std::optional<RecordId> connecting_;
  std::string connecting_name_, host_query_;
  std::optional<std::string> connect_error_;
  // The saved edits of the bound session's host, taken up once per session.
  void resume_edits();
  std::set<std::string> resumed_sessions_;

  TabsSummary& tab_summary_;
  FilesBackend backend_;  // before the panel, which runs its jobs through it
  std::function<bool(const std::string&)> live_, connected_;
  std::function<std::optional<RecordId>(const std::string&)> session_of_;
  std::string home_;
  i18n::Language lang_;
  bool shown_ = false;
  PaneModel local_, remote_;
  TransferPanel transfers_;
  EditList edits_;
  std::map<std::uint64_t, Handle> edit_tasks_;  // openings and resumes; they outlive the page
  std::uint64_t next_edit_task_ = 1;
  std::optional<RemoteBinding> binding_;
  std::shared_ptr<core::session::files::Browser> browser_;
  std::function<void(const std::string&, const std::string&)> terminal_opener_;
  std::optional<std::string> local_folder_, remote_folder_;
  std::optional<std::string> local_status_, remote_status_, folder_status_;
  bool show_hidden_ = false;
  bool remote_ready_ = false;
  bool session_live_ = false;
  bool requested_from_terminal_ = false;  // the next remote request is the terminal's folder
  std::map<std::uint64_t, Handle> folder_tasks_;
  std::uint64_t next_folder_task_ = 1;
  std::pair<int, int> last_rows_[2] = {{0, 0}, {0, 0}};  // rows on screen per pane
  Handle local_task_, remote_task_, local_count_, remote_count_;
  // Per session id ("" without a session): the folders the panes showed last.
  std::map<std::string, RememberedFolders> remembered_;
  // Per host id ("" without a session): what the next run opens the panes at.
  core::session::files::SavedFolderMap saved_;
  bool saved_loaded_ = false;
  Handle saved_task_;
  int panels_height_ = 160;
  // This computer's folder as the pane shows it, watched: what other programs
  // change in it is listed again (at most every kLocalSettle).
  QFileSystemWatcher local_watch_;
  QTimer local_settle_;
  void watch_local();
};

// The note on what a folder transfer left behind: how many, then each by its
// place in the folder and why (the first few; the rest counted).
std::string left_out_text(i18n::Language lang, const std::string& folder,
                          const std::vector<sftp::browser::Skipped>& left);

// `name` inside this computer's `folder`.
std::string join_local(const std::string& folder, const std::string& name);

// The local paths of a text/uri-list: its "file://" URLs with an empty host or
// "localhost", percent-decoded; comments and every other line left out.
std::vector<std::string> local_paths_of_uri_list(std::string_view text);

}  // namespace korvane::desktop::workspace::files
