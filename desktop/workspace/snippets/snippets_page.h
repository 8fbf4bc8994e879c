#pragma once
// The snippets page: the saved snippets ("saved-snippets"), one editor (name,
// command with its placeholders, behaviour, the hosts that run it when they
// connect), save, a delete that asks first and only deletes the snippet as
// shown, and the run into the tab the user came from ("snippet-target").
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/snippets/hosts_run.h"
#include "desktop/workspace/snippets/snippet_backend.h"
#include "desktop/workspace/snippets/snippet_rules.h"
#include "desktop/workspace/snippets/snippet_runner.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::snippets {

class SnippetsPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY changed)
  Q_PROPERTY(bool isNew READ is_new NOTIFY changed)
  Q_PROPERTY(QString name READ name_q WRITE set_name NOTIFY changed)
  Q_PROPERTY(QString command READ command_q WRITE set_command NOTIFY changed)
  Q_PROPERTY(int behavior READ behavior NOTIFY changed)
  // Its own signal: a typed question or default keeps the rows (and the field's focus).
  Q_PROPERTY(QVariantList placeholders READ placeholders_q NOTIFY rows_changed)
  Q_PROPERTY(bool autoRun READ auto_run NOTIFY changed)
  Q_PROPERTY(QVariantList hosts READ hosts_q NOTIFY changed)
  Q_PROPERTY(QString targetText READ target_text NOTIFY changed)
  Q_PROPERTY(bool targetEnabled READ target_enabled NOTIFY changed)
  Q_PROPERTY(bool hostsEnabled READ hosts_enabled NOTIFY changed)
  Q_PROPERTY(bool hasChanges READ has_changes NOTIFY changed)
  Q_PROPERTY(QString message READ message_q NOTIFY changed)

public:
  SnippetsPage(WindowParts<WaitLayer, ModalSlot, Navigation, TabsSummary, SavedHosts, Notices, CoreActions> window,
               std::unique_ptr<SnippetBackend> backend, QObject* parent = nullptr);
  ~SnippetsPage() override;

  SnippetRunner& runner() { return runner_; }
  HostsRun& hosts_run() { return hosts_run_; }
  SnippetBackend& backend() { return *backend_; }
  // The hosts' start-up snippets changed: the host list reads the book again.
  std::function<void()> on_hosts_changed;
  // The saved snippets of the last load (the palette lists them too).
  const std::vector<vault::records::Snippet>& saved() const { return saved_; }
  const EditorState& editor() const { return editor_; }

  // The sidebar's "Snippets" and the palette: the page, on `select` when given.
  Q_INVOKABLE void open_page();
  void open_on(const RecordId& select);
  // A host's session opened: the host's own start-up snippet runs in it (its
  // fill dialog titled for the host when it asks for values).
  // A run on several hosts waiting for this host's session goes into it too.
  void run_startup(const RecordId& host, const std::string& session_id);
  // A further shell on a connection of the host: the start-up snippet ran when
  // the connection started, so it does not run again; the log says so.
  void further_shell(const RecordId& host, const std::string& session_id);
  // The host's connection failed or was given up.
  void host_session_failed(const RecordId& host) { hosts_run_.session_failed(host); }
  Q_INVOKABLE void new_snippet();
  Q_INVOKABLE void open_snippet(const QString& id);
  Q_INVOKABLE void set_behavior(int behavior);  // 0 run at once, 1 paste only
  Q_INVOKABLE void set_placeholder_question(int index, const QString& text);
  Q_INVOKABLE void set_placeholder_default(int index, const QString& text);
  Q_INVOKABLE void set_placeholder_secret(int index, bool on);
  Q_INVOKABLE void set_auto_run(bool on);
  Q_INVOKABLE void toggle_host(const QString& id, bool on);
  Q_INVOKABLE void save();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void ask_delete();
  Q_INVOKABLE void run_target();
  // The shown snippet on several hosts at once: the hosts are chosen first.
  Q_INVOKABLE void run_on_hosts();
  Q_INVOKABLE QString tr(const QString& key) const;

  bool loaded() const { return loaded_; }
  bool is_new() const { return !editor_.id; }
  QString name_q() const { return QString::fromStdString(editor_.name); }
  QString command_q() const { return QString::fromStdString(editor_.command); }
  void set_name(const QString& v);
  void set_command(const QString& v);
  int behavior() const { return editor_.send_newline ? 0 : 1; }
  bool auto_run() const { return auto_run_; }
  bool has_changes() const;
  QVariantList rows_q() const;
  QVariantList placeholders_q() const;
  QVariantList hosts_q() const;
  QString target_text() const;
  bool target_enabled() const;
  bool hosts_enabled() const { return shown() && !has_changes(); }
  QString message_q() const { return QString::fromStdString(message_.in(wait_layer_.language())); }

signals:
  void changed();
  void rows_changed();
  void loaded_list();

private:
  void install_slot();
  void sync_slot();
  void page_left();
  void run_startup_snippet(const RecordId& snippet_id, const std::string& session_id, const std::string& title);
  void reload(std::optional<RecordId> select);
  void edit(const vault::records::Snippet* s);
  // `rows`: the placeholder rows changed (names, order, secret flags), not only their texts.
  void touch(bool rows = true);
  std::optional<std::string> target_session() const;
  const vault::records::Snippet* shown() const;

  WaitLayer& wait_layer_;
  CoreActions& actions_;
  ModalSlot& modal_;
  Navigation& nav_;
  TabsSummary& tab_summary_;
  SavedHosts& saved_hosts_;
  Notices& notices_;
  std::unique_ptr<SnippetBackend> backend_;
  SnippetRunner runner_;
  HostsRun hosts_run_;
  bool open_ = false, loaded_ = false, auto_run_ = false;
  std::vector<vault::records::Snippet> saved_;
  std::vector<core::hostbook::UnreadableRow> unreadable_;
  EditorState editor_;
  i18n::LocalText message_;  // the editor's line, in the window's language when read
  std::optional<std::string> target_;  // the session of the tab shown before the page
  // The start-up hosts just written, until the host list has read them back.
  std::optional<std::pair<RecordId, std::vector<RecordId>>> written_hosts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::snippets
