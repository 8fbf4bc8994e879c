#pragma once
// The tunnels page: the saved port forwards with their live state and an
// on/off switch each, and one editor beside the list. Starting waits for the
// host's session (connecting it first); saving restarts what runs when its
// listener, destination, direction or host changed; deleting stops it.
// UI thread only; the core is reached through the backend.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/tunnel/form.h"
#include "desktop/workspace/tunnels/tunnel_backend.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::tunnels {

// What the page needs of the sessions: whether a host has a live session now,
// and connecting it when it has none.
struct HostSessions {
  std::function<std::set<RecordId>()> live_hosts;
  std::function<void(const RecordId& host)> connect;
};

struct Running {
  rec::Tunnel tunnel;  // as started
  std::shared_ptr<core::tunnel::RunningTunnel> handle;
  core::tunnel::TunnelStatus status;
};

class TunnelsPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool locked READ locked NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY rows_changed)
  // The rows' ids, changed only when rows come, go or move: a row's view (and
  // the keyboard focus in it) stays while only its texts change.
  Q_PROPERTY(QStringList rowIds READ row_ids NOTIFY row_ids_changed)
  Q_PROPERTY(QString notice READ notice_q NOTIFY changed)
  Q_PROPERTY(int activeCount READ active_count NOTIFY changed)
  // The editor.
  Q_PROPERTY(bool isNew READ is_new NOTIFY changed)
  Q_PROPERTY(QString editorTitle READ editor_title NOTIFY changed)
  Q_PROPERTY(QString name READ name_q WRITE set_name NOTIFY changed)
  Q_PROPERTY(QString listen READ listen_q WRITE set_listen NOTIFY changed)
  Q_PROPERTY(QString destination READ destination_q WRITE set_destination NOTIFY changed)
  Q_PROPERTY(int direction READ direction_q NOTIFY changed)
  Q_PROPERTY(QString hostLabel READ host_label NOTIFY changed)
  Q_PROPERTY(bool hostMenuOpen READ host_menu_open NOTIFY changed)
  Q_PROPERTY(QVariantList hosts READ hosts_q NOTIFY changed)
  Q_PROPERTY(bool openToNetwork READ open_to_network NOTIFY changed)
  Q_PROPERTY(bool startWhenConnected READ start_when_connected NOTIFY changed)
  Q_PROPERTY(QString listenLabel READ listen_label NOTIFY changed)
  Q_PROPERTY(QString destinationLabel READ destination_label NOTIFY changed)
  Q_PROPERTY(QString exposureHint READ exposure_hint NOTIFY changed)
  Q_PROPERTY(QString autostartLabel READ autostart_label NOTIFY changed)
  Q_PROPERTY(QString saveLabel READ save_label NOTIFY changed)

public:
  TunnelsPageModel(WindowParts<WaitLayer, ModalSlot, Navigation, TabsSummary, SavedHosts, CoreActions> window,
                   std::unique_ptr<TunnelBackend> backend, HostSessions sessions,
                   QObject* parent = nullptr);
  ~TunnelsPageModel() override;

  // The sidebar's entry: the page with a new tunnel in the editor, under the unsaved-changes guard.
  Q_INVOKABLE void show();
  bool shown() const;
  // A row (its id) or, with an empty id, a new tunnel; under the guard.
  Q_INVOKABLE void select_tunnel(const QString& id);
  Q_INVOKABLE void choose_other_port(const QString& id);
  // The row's switch: stops a running tunnel, withdraws a queued start, or starts it.
  Q_INVOKABLE void toggle(const QString& id);
  Q_INVOKABLE void set_direction(int kind);
  Q_INVOKABLE void toggle_host_menu();
  Q_INVOKABLE void choose_host(const QString& id);
  Q_INVOKABLE void set_open_to_network(bool on);
  Q_INVOKABLE void set_start_when_connected(bool on);
  Q_INVOKABLE void save();
  Q_INVOKABLE void ask_delete();
  Q_INVOKABLE void unlock();
  // Escape on the page: closes the host list, else a new tunnel (under the guard).
  Q_INVOKABLE void escape();

  // The terminal status bar's line for a tab of `host`: its running tunnels; empty for none.
  Q_INVOKABLE QString status_bar(const QString& host) const;

  // A session of `host` came up: its queued tunnels and those that start with it start.
  void host_connected(const RecordId& host);
  void reload();
  std::function<void()> on_unlock;

  // For the window and its tests.
  const std::vector<rec::Tunnel>& saved() const { return saved_; }
  const std::map<RecordId, Running>& running() const { return running_; }
  const std::vector<RecordId>& waiting() const { return waiting_; }
  const std::set<RecordId>& starting() const { return starting_; }
  const core::tunnel::form::EditorValues& values() const { return values_; }

  bool locked() const;
  QVariantList rows_q() const { return rows_; }
  QStringList row_ids() const { return row_ids_; }
  // The shown row of that id; empty when there is none.
  Q_INVOKABLE QVariantMap row(const QString& id) const;
  QString notice_q() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
  int active_count() const { return int(running_.size()); }
  bool is_new() const { return !values_.saved; }
  QString editor_title() const;
  QString name_q() const { return QString::fromStdString(values_.name); }
  QString listen_q() const { return QString::fromStdString(values_.listen); }
  QString destination_q() const { return QString::fromStdString(values_.destination); }
  void set_name(const QString& v);
  void set_listen(const QString& v);
  void set_destination(const QString& v);
  int direction_q() const { return int(values_.direction); }
  QString host_label() const;
  bool host_menu_open() const { return host_menu_open_; }
  QVariantList hosts_q() const;
  bool open_to_network() const { return values_.open_to_network; }
  bool start_when_connected() const { return values_.start_when_connected; }
  QString listen_label() const;
  QString destination_label() const;
  QString exposure_hint() const;
  QString autostart_label() const;
  QString save_label() const;

signals:
  void changed();
  void rows_changed();
  void row_ids_changed();
  // "Choose another port": the listener field takes the keys.
  void focus_listen();

private:
  struct HostRow {
    RecordId id;
    std::string name;
  };
  std::vector<HostRow> host_rows() const;
  std::string host_name(const RecordId& id) const;
  const rec::Tunnel* find_saved(const RecordId& id) const;
  std::optional<RecordId> first_host() const;
  // Replaces the editor (no guard); the name field takes the keys.
  void open_editor(std::optional<RecordId> id);
  void adopt_first_host();
  // Runs `move` now, or parks it behind the unsaved-changes dialog.
  void guarded(std::function<void(TunnelsPageModel&)> move);
  void edited();
  // Validates the editor and hands the record to the save; `then` runs after a successful save.
  void validate(std::function<void()> then);
  void save_record(rec::Tunnel record, bool acknowledged, std::function<void()> then);
  void start(const RecordId& id, bool acknowledged);
  void started(const RecordId& id, const rec::Tunnel& copy, Result<core::tunnel::StartOutcome> r);
  void track(std::shared_ptr<core::tunnel::RunningTunnel> handle);
  void remove(const RecordId& id);
  void refresh_status();
  void watch_sessions();
  void raise_confirm(std::string title, std::string body, std::string confirm_key, std::function<void()> confirmed);
  void notify();
  // Signals what moved: the rows only when what they show differs.
  void emit_changes();
  QVariantList build_rows() const;
  std::string expose_body(const rec::Tunnel& t) const;

  WaitLayer& wait_layer_;
  CoreActions& actions_;
  ModalSlot& modal_;
  Navigation& nav_;
  TabsSummary& tab_summary_;
  SavedHosts& saved_hosts_;
  std::unique_ptr<TunnelBackend> backend_;
  HostSessions sessions_;
  std::vector<rec::Tunnel> saved_;
  std::optional<RecordId> this_device_;
  std::map<RecordId, Running> running_;
  std::set<RecordId> starting_;
  std::map<RecordId, core::tunnel::TunnelStartError> start_errors_;
  std::map<RecordId, std::string> error_texts_;  // a failure of another kind (a core error)
  std::vector<RecordId> waiting_;
  std::optional<std::string> notice_;
  core::tunnel::form::EditorValues values_, opening_;
  bool host_menu_open_ = false;
  std::set<RecordId> hosts_live_;
  QVariantList rows_;  // as last shown
  QStringList row_ids_;  // hosts with a live session, as last seen
  QTimer ticker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::tunnels
