#pragma once
// The workspace: the whole state of the main window, its navigation with the
// unsaved-draft guard, the single modal slot with its waiting places, the wait
// counters and the wait layer, and activity. The menu bar and the pages keep
// their own state (menus/, the page models) and reach the window through it.
// The QML view reads its properties; every click calls one invokable. Touched on
// the UI thread only. Pages never hold it whole: each takes the parts it uses
// (navigation.h, modal_slot.h, wait_layer.h, notices.h, tabs_summary.h,
// saved_hosts.h, lock_state.h), which this class implements.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/record_id.h"
#include "common/result.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/dialog.h"
#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/frame/lock_state.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/hosts/host_list.h"
#include "desktop/workspace/terminals/layout_picture.h"
#include "desktop/workspace/frame/shortcuts.h"
#include "desktop/workspace/frame/ui_clock.h"

namespace korvane::vault::records {
struct Host;
}

namespace korvane::desktop::workspace {

class WorkspaceLayout;
class HostListPage;
class HostListControl;
class TerminalTabs;
class TerminalControl;
class MenuBar;

// The pages the workspace holds, built by the composition root: the frame
// drives each through its own interface (terminal_control.h,
// host_list_control.h), the view reads its object; only the terminals page's
// own parts (through tabs_summary.h), the tests and the benches reach the page
// itself.
struct WorkspacePages {
  std::unique_ptr<QObject> terminals_object;
  TerminalControl* terminal_control = nullptr;
  TerminalTabs* terminals = nullptr;
  std::unique_ptr<QObject> host_list_object;
  HostListControl* host_list_control = nullptr;
  HostListPage* host_list = nullptr;
};
// Builds the pages over the workspace being made; the terminals first, as the
// host rows read the tabs' state. Every builder of a Workspace passes the
// program's own (ui/workspace_pages.h).
using PageFactory = WorkspacePages (*)(Workspace&);

// What the rest of the program does for the workspace; each may stay empty.
struct WorkspaceHooks {
  std::function<void(Workspace&)> lock_now;           // the vault's lock step
  std::function<void(Workspace&)> new_local_shell;    // opens a local shell tab
  // A local shell tab in a folder (none: the default), for the restore; the session's id.
  std::function<Result<std::string>(Workspace&, std::optional<std::string>)> open_local_shell_in;
  std::function<void(Workspace&, std::string)> open_link;  // deep links
  std::function<void(Workspace&, const LayoutPicture&)> save_layout;  // hands the layout to the core
  std::function<void(Workspace&)> quit;               // bounded save, then the platform's quit
  std::function<void(Workspace&, bool)> full_screen;
  std::function<void(Workspace&)> open_palette;       // the global search palette
  std::function<void(Workspace&)> open_new_tab;       // the new-tab choices (the top bar's "+")
  // A saved host's session has its tab (its start-up snippet runs then).
  std::function<void(Workspace&, const RecordId& host, const std::string& session_id)> host_session_opened;
  // A further shell on a connection that has its tab (its start-up snippet ran when the connection started).
  std::function<void(Workspace&, const RecordId& host, const std::string& session_id)> host_terminal_opened;
  // A saved host's connection failed or was given up (no session came of it).
  std::function<void(Workspace&, const RecordId& host)> host_session_failed;
  // A saved host's connection holds a session picked on connect, not a shell tab.
  std::function<void(Workspace&, const RecordId& host, const std::string& session_id)> host_connection_opened;
  // The host editor: on a new host (none) or on the host with that id.
  std::function<void(Workspace&, std::optional<std::string>)> edit_host;
  // The Files page was entered (the tab shown before, a remote folder to open) or left.
  std::function<void(Workspace&, std::optional<std::size_t>, std::optional<std::string>)> enter_files;
  std::function<void(Workspace&)> leave_files;
  // Whether the user now watches the Sessions page (told on each change only).
  std::function<void(Workspace&, bool)> watching;
  // Escape on a settings page: true when the page closed something of its own
  // (a preview, a sub-form) instead of the settings.
  std::function<bool(Workspace&)> settings_escape;
  // Escape on the groups page: true when it closed the parent list (the
  // page stays); otherwise Escape goes back to the hosts.
  std::function<bool(Workspace&)> group_escape;
  // Escape on the import review: its Cancel.
  std::function<void(Workspace&)> import_escape;
  // The import's file chooser (File → Import…, the host list's and sidebar's buttons).
  std::function<void(Workspace&)> open_import;
  // File, Export: the export section of the settings, when the program has it.
  std::function<void(Workspace&)> open_export;
  // The Help menu's entries the settings' about and updates parts carry out,
  // by their label key ("settings.general.oss_licenses", "menu.help.updates",
  // "support.contact", "support.report_bug").
  std::function<void(Workspace&, std::string_view entry)> help;
  // Whether this install checks for updates itself (the Help menu offers it then).
  std::function<bool(const Workspace&)> updates_offered;
  // Whether the keyboard page is recording a shortcut; every keystroke is then
  // handed to record_shortcut (key name as the shortcut table names keys),
  // which answers true when it took it.
  std::function<bool(const Workspace&)> recording_shortcut;
  std::function<bool(Workspace&, const std::string& key, bool ctrl, bool alt, bool shift, bool super_key)>
      record_shortcut;
  // Whether the terminal that has the keyboard keeps the menu key for its program.
  std::function<bool(const Workspace&)> terminal_keeps_keys;
  // Copy, paste or select all ("copy", "paste", "select_all") on the terminal
  // that holds the keys; false when no terminal does.
  std::function<bool(Workspace&, std::string_view)> terminal_shortcut;
};

// The whole window, composed of its parts; only the composition root, the
// frame itself and the view hold it whole.
class Workspace final : public WindowEvents,
                        public Navigation,
                        public ModalSlot,
                        public WaitLayer,
                        public CoreActions,
                        public Notices,
                        public TabsSummary,
                        public SavedHosts,
                        public LockState {
  Q_OBJECT
  Q_PROPERTY(QString page READ page NOTIFY changed)
  Q_PROPERTY(bool opening READ opening NOTIFY changed)
  Q_PROPERTY(bool waitApplies READ wait_applies NOTIFY changed)
  Q_PROPERTY(bool waitShown READ wait_shown NOTIFY changed)
  Q_PROPERTY(bool backdropShown READ backdrop_shown NOTIFY changed)
  Q_PROPERTY(bool backdropFilled READ backdrop_filled NOTIFY changed)
  Q_PROPERTY(QString dialogTitle READ dialog_title NOTIFY changed)
  Q_PROPERTY(QString dialogKind READ dialog_kind NOTIFY changed)
  Q_PROPERTY(QString dialogBody READ dialog_body NOTIFY changed)
  Q_PROPERTY(QString dialogConfirm READ dialog_confirm NOTIFY changed)
  Q_PROPERTY(QObject* dialogModel READ dialog_model NOTIFY changed)
  // The question in the slot, or the one the close confirmation covers: its
  // view stays made (hidden under the confirmation) with what was typed.
  Q_PROPERTY(QObject* promptModel READ prompt_model NOTIFY changed)
  // The slot's buttons in the order drawn: key, label, role, style.
  Q_PROPERTY(QVariantList dialogButtons READ dialog_buttons_q NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_text_q NOTIFY changed)
  Q_PROPERTY(QVariantList tabs READ tabs_q NOTIFY changed)
  Q_PROPERTY(int activeTab READ active_tab_q NOTIFY changed)
  Q_PROPERTY(QObject* layout READ layout_q CONSTANT)
  Q_PROPERTY(QObject* hostList READ host_list_q CONSTANT)
  Q_PROPERTY(QObject* terminals READ terminals_q CONSTANT)
  Q_PROPERTY(QObject* menuBar READ menu_bar_q CONSTANT)

public:
  Workspace(i18n::Language language, std::unique_ptr<UiClock> clock, PageFactory pages, QObject* parent = nullptr);
  ~Workspace() override;

  i18n::Language language() const override { return language_; }
  // The interface language switched while running: every text follows.
  void set_language(i18n::Language l) override;
  UiClock& clock() override { return *clock_; }
  WindowEvents& events() override { return *this; }
  WorkspaceHooks& hooks() { return hooks_; }
  const WorkspaceHooks& hooks() const { return hooks_; }
  // The window's focus; without one (tests, no window) focus moves are skipped.
  void set_focus_host(FocusHost* host) { focus_host_ = host; }
  // The window has the keyboard of the desktop (it is the active window).
  void set_window_active(bool on);
  // Whether the workspace is shown in a window; window tasks deliver only then.
  bool in_window() const override { return in_window_; }
  void set_in_window(bool v) { in_window_ = v; }

  // ---- wait layer ----
  void begin_wait() override;
  void end_wait() override;
  void settle_wait() override;
  void sync_wait_focus();
  void follow_watching();
  std::uint64_t wait_count() const override { return wait_count_; }
  bool wait_shown() const { return wait_shown_; }
  bool wait_pending() const { return bool(wait_delay_task_); }
  bool wait_applies() const;
  bool backdrop_shown() const;
  bool backdrop_filled() const { return backdrop_shown() && dialog_ && dialog_->kind != DialogKind::TabActions; }

  // ---- activity and the lock (the lock's triggers live in lock/) ----
  void note_activity() { last_input_at_ = clock_->now(); }
  // An input event on the root: counted, and true when the wait layer swallows it.
  Q_INVOKABLE bool input_event();
  void set_vault_open(bool open) override { vault_open_ = open; }
  bool vault_open() const override { return vault_open_; }
  MonoClock::time_point last_input_at() const override { return last_input_at_; }
  bool locked() const override { return locked_; }
  void set_locked(bool v) override;
  // The secret has opened the vault's key and the host rows are on their way:
  // the pages come up under the lock screen (the page is the one the unlock
  // shows), while everything else stays locked until set_locked(false), or
  // until set_opening(false) when the open fails after all.
  bool opening() const { return opening_; }
  void set_opening(bool v) override;

  // ---- dialogs ----
  const std::optional<ModalDialog>& dialog() const override { return dialog_; }
  // Puts a dialog into the slot. A live prompt of another session goes back to
  // the front of its queue; a replaced vault dialog runs its cancel path.
  void raise_dialog(ModalDialog d) override;
  // A prompt offered by the prompt task: refused (false) when expired or the
  // slot is busy or a wait runs; queued for its tab when `queue` is set.
  bool offer_prompt(ModalDialog d, bool queue) override;
  void dismiss_dialog() override;
  // Takes an answered dialog of that kind out of the slot (its cancel path does not run).
  void take_dialog(DialogKind kind) override;
  void show_dialog() override;
  void drop_expired_prompts() override;
  void queue_update_dialog(UpdateEntry e, ModalDialog d) override;
  void drop_update_dialog(UpdateEntry e) override;
  // The entry with the dialog its kind makes by itself.
  void queue_update_dialog(UpdateEntry e);
  void show_next_update_dialog();
  void focus_active_terminal() override;
  // Whether a terminal may hold the keyboard: nothing else owns it now (a dialog
  // in the slot, the menu bar, the palette, the wait layer, a popup of the view).
  bool terminal_may_take_keys() const override;
  // A popup or field of the view that owns the keyboard while open (the tab
  // menu, the tab's name field); closing it gives the keys back.
  Q_INVOKABLE void set_popup_open(bool open) override;
  bool popup_open() const { return popup_open_; }
  std::vector<SessionEntry>& sessions() { return sessions_; }
  const std::deque<UpdateEntry>& update_dialogs() const { return update_dialogs_; }

  // ---- navigation ----
  bool has_unsaved_draft() const override;
  Q_INVOKABLE void activate_tab(int index) override;
  Q_INVOKABLE void show_hosts() override;
  // The keys page in front, under the unsaved-changes guard.
  void show_keys() override;
  void clear_page_state() override;
  Q_INVOKABLE void close_host_editor() override;
  void finish_host_editor();
  Q_INVOKABLE void lock_with_draft_guard() override;
  // choice: 0 keep editing, 2 save, 3 discard.
  Q_INVOKABLE void answer_draft_dialog(int choice);
  void open_host_page(const std::string& host_id) override;
  // A question of a host's dial was refused by the user.
  void attempt_refused(const korvane::RecordId& host) override;
  // Enters the settings at a section (0 General ... 5 Export data), the
  // General page reset and its values asked for again.
  Q_INVOKABLE void open_settings(int section) override;
  // The navigation's click: the same section again changes nothing.
  Q_INVOKABLE void select_settings_section(int section) override;
  Q_INVOKABLE void close_settings() override;
  void leave_settings() override;
  bool settings_shown() const { return settings_section_ != kNoSettings; }
  Q_INVOKABLE void new_local_shell() override;
  // File → New tab and its shortcut: the choices of what the tab shows (a
  // local shell where the program has no chooser).
  void new_tab();
  bool edit_host(std::optional<std::string> id) override {
    if (!hooks_.edit_host) return false;
    hooks_.edit_host(*this, std::move(id));
    return true;
  }
  // The Files page; `from_here`: with the folder the active terminal reports.
  Q_INVOKABLE void show_files(bool from_here = false) override;
  bool files_shown() const { return files_shown_; }
  // The known hosts list with its editor, in front of the host list.
  void show_known_hosts() override;
  bool known_hosts_shown() const { return known_hosts_shown_; }
  void show_sessions() override;
  bool sessions_shown() const override { return sessions_shown_; }
  // Runs a move through the guard; false when the guard held it back.
  bool guarded(Continuation move) override;

  std::optional<DraftEditor>& host_editor() override { return host_editor_; }
  std::optional<DraftEditor>& group_editor() override { return group_editor_; }
  std::optional<DraftEditor>& snippet_editor() override { return snippet_editor_; }
  std::optional<DraftEditor>& tunnel_editor() override { return tunnel_editor_; }
  std::optional<DraftEditor>& new_key_form() override { return new_key_form_; }
  std::vector<HostPage>& host_pages() { return host_pages_; }
  const std::optional<std::string>& current_host_page() const override { return current_host_page_; }
  std::vector<SessionTab>& tabs() override { return tabs_; }
  std::optional<std::size_t> active_tab() const override { return active_tab_; }
  SessionTab& add_tab(std::string session_id, std::string title, TabEntry entry = {}) override;
  void close_tab(std::uint64_t tab_key) override;
  void host_session_opened(const RecordId& host, const std::string& session_id) override {
    if (auto& opened = hooks_.host_session_opened) opened(*this, host, session_id);
  }
  void host_terminal_opened(const RecordId& host, const std::string& session_id) override {
    if (auto& opened = hooks_.host_terminal_opened) opened(*this, host, session_id);
  }
  void host_session_failed(const RecordId& host) override {
    if (auto& failed = hooks_.host_session_failed) failed(*this, host);
  }
  void host_connection_opened(const RecordId& host, const std::string& session_id) override {
    if (auto& opened = hooks_.host_connection_opened) opened(*this, host, session_id);
  }
  void set_local_shells(std::function<void()> open,
                        std::function<Result<std::string>(std::optional<std::string>)> open_in) override;
  std::uint8_t settings_section() const override { return settings_section_; }
  bool keys_page_shown() const override { return keys_page_shown_; }
  void set_export_page(bool open, bool confirmation = false) override {
    export_page_ = open, export_confirmation_ = confirmation;
  }
  // The export page asked for while the vault is locked: it opens once the
  // unlock succeeds, unless the settings were left meanwhile.
  void set_export_after_unlock(bool v) { export_after_unlock_ = v; }
  bool take_export_after_unlock() { return std::exchange(export_after_unlock_, false); }
  void set_import_page(bool open) override { import_page_ = open; }
  void set_erase(bool running, bool result) override { erase_running_ = running, erase_result_ = result; }
  void set_onboarding(bool shown) override { onboarding_shown_ = shown; }
  // The first-run screen stands in for the host list while this is set.
  bool onboarding_shown() const override { return onboarding_shown_; }
  bool import_page_open() const { return import_page_; }
  QString page() const;

  // ---- errors and notices ----
  const std::optional<std::string>& error_text() const override { return error_text_; }
  // Shown on the notice line; cleared, it takes the line along only while the line still shows it.
  void set_error_text(std::optional<std::string> t) override;
  QString error_text_q() const { return error_text_ ? QString::fromStdString(*error_text_) : QString(); }
  void set_palette_open(bool open, std::optional<std::string> focus_before = std::nullopt) override;
  bool palette_open() const override { return palette_open_; }

  // ---- menu bar (its state is the MenuBar's) ----
  MenuBar& menu_bar() { return *menu_bar_; }
  QObject* menu_bar_q();
  // For the pages: another page or question takes the window, the menu goes.
  bool menu_open() const override;
  void close_menu_bar() override;

  // ---- keyboard ----
  const ShortcutMap& shortcuts() const override { return shortcuts_; }
  void set_shortcuts(ShortcutMap m);
  // Capture phase of every key press on the root; true when an action ran.
  bool handle_shortcut_key(const Shortcut& pressed);
  // Bubble phase: Escape and Enter for the host page and the dialog.
  bool handle_dialog_key(const std::string& key);
  // Which action ran last (tests and the view read it).
  std::optional<ShortcutAction> last_action() const { return last_action_; }
  Q_INVOKABLE bool key_pressed(int qt_key, int modifiers, quint32 native_scan_code, const QString& text);
  Q_INVOKABLE bool key_released();
  Q_INVOKABLE bool key_bubble(int qt_key, int modifiers);

  // ---- instance requests ----
  void handle_instance_request(std::optional<std::string> link, bool local);

  // ---- persistence ----
  // Hands the terminals' layout to the core when it changed since the last time.
  void persist_state();
  Q_INVOKABLE void quit() override;
  // The menu's quit and Ctrl+Shift+Q: through the close check first.
  Q_INVOKABLE void request_quit();
  // Set once the quit goes ahead: the window's own close asks nothing more.
  bool quitting() const { return quitting_; }

  // Runs after every change, before the view redraws: focus stops, split clean-up
  // and the layout save (work that must not happen in QML bindings).
  void notify() override;
  std::uint64_t notify_count() const { return notify_count_; }

  // ---- window tasks (see core_actions.h, window_task.h) ----
  std::uint64_t add_task(std::unique_ptr<PendingTask> t) override;
  std::unique_ptr<PendingTask> take_task(std::uint64_t id) override;
  bool has_task(std::uint64_t id) const override { return tasks_.count(id) != 0; }
  std::size_t pending_tasks() const { return tasks_.size(); }
  void begin_action() override;
  void end_task_wait() override;
  void finish_task() override;

  QVariantList tabs_q() const;
  int active_tab_q() const { return active_tab_ ? int(*active_tab_) : -1; }
  QString dialog_title() const;
  QString dialog_kind() const;
  QString dialog_body() const { return dialog_ ? QString::fromStdString(dialog_->body) : QString(); }
  QString dialog_confirm() const { return dialog_ ? QString::fromStdString(dialog_->confirm_key) : QString(); }
  QObject* dialog_model() const { return dialog_ ? dialog_->model.get() : nullptr; }
  QObject* prompt_model() const {
    const auto* d = dialog_ && dialog_->kind == DialogKind::Quit ? dialog_->displaced.get() : dialog_ ? &*dialog_ : nullptr;
    return d && d->kind == DialogKind::Prompt && !d->expired() ? d->model.get() : nullptr;
  }
  Q_INVOKABLE QString tr(const QString& key) const;
  Q_INVOKABLE void submit_dialog(int role);
  QVariantList dialog_buttons_q() const;

  // ---- the frame's layout and the pages' models ----
  WorkspaceLayout& layout();
  // The page itself, for the tests and benches; the program goes through host_list_control().
  HostListPage& host_list();
  // The host list as the frame reads it, without the page's header.
  HostListControl& host_list_control();
  const HostListControl& host_list_control() const;
  // What the other pages ask of the frame's notice line and of the saved hosts,
  // so that they need not include the layout or the host list page.
  void set_notice(std::optional<std::string> text) override;
  void set_notice(i18n::LocalText text) override;
  std::optional<std::string> notice() const override;
  const vault::records::Host* find_host(const RecordId& id) override;
  std::string endpoint_of(const RecordId& host) override;  // the host's endpoint text, as its row shows it
  void rebuild_host_rows() override;
  // The notice's button: `act` runs once, and the notice goes with it.
  void set_notice_action(i18n::LocalText label, std::function<void()> act) override;
  // Whether the host list is in front of every other page.
  bool hosts_in_front() const override;
  // The host book's entries as the host list holds them; hostsChanged follows
  // each change of the list.
  const std::vector<HostEntry>& listed_hosts() const override;
  // What the host rows' status reads of the tabs and attempts (`levels` holds
  // the tabs' levels it points into), and the host the tabs highlight.
  StatusInputs host_status_inputs(std::map<RecordId, std::uint8_t>& levels) const override;
  std::optional<RecordId> highlighted_host() const override;
  // The saved host of a tab's session; none for a local shell or no such tab.
  std::optional<RecordId> host_of_tab(std::uint64_t tab_key) const override;
  TerminalTabs& terminals() override;
  std::string shown_title(const SessionTab& t) const override;
  // The tabs as the frame drives them (keys, restore), without the page's header.
  TerminalControl& terminal_control();
  const TerminalControl& terminal_control() const;
  const TerminalTabs& terminals() const;
  QObject* layout_q();
  QObject* host_list_q();
  QObject* terminals_q();

private:
  friend class MenuBar;  // moves the focus into its menus and back
  std::optional<std::string> focused() const;
  void focus(const std::string& id);
  void blur();
  bool dialog_yields() const;
  // The wait's end without the dialog it held back.
  bool lower_wait();
  void put_in_slot(ModalDialog d);
  void after_change();
  // Leaves the settings state as another page takes the window.
  void drop_settings();
  std::deque<ModalDialog>* queue_for(const std::string& session_id);

  i18n::Language language_;
  std::unique_ptr<UiClock> clock_;
  FocusHost* focus_host_ = nullptr;
  WorkspaceHooks hooks_;
  bool in_window_ = true;

  std::uint64_t wait_count_ = 0;
  bool wait_shown_ = false;
  bool wait_focus_released_ = false;
  std::shared_ptr<void> wait_delay_task_;
  std::optional<std::string> focus_before_wait_;
  std::optional<std::string> focus_before_palette_;
  bool palette_open_ = false;

  MonoClock::time_point last_input_at_;
  bool vault_open_ = false;
  bool locked_ = false;
  bool opening_ = false;

  std::optional<ModalDialog> dialog_;
  std::deque<ModalDialog> loose_dialogs_;  // dialogs of sessions that have no tab
  std::vector<SessionEntry> sessions_;
  std::deque<UpdateEntry> update_dialogs_;
  // The dialog each queued entry becomes, by entry.
  std::array<std::optional<ModalDialog>, 3> update_payloads_;

  std::optional<DraftEditor> host_editor_, group_editor_, snippet_editor_, tunnel_editor_, new_key_form_;
  std::vector<HostPage> host_pages_;
  std::optional<std::string> current_host_page_;
  std::vector<SessionTab> tabs_;
  std::optional<std::size_t> active_tab_;
  std::uint64_t next_tab_key_ = 1;
  std::uint8_t settings_section_ = kNoSettings;
  bool keys_page_shown_ = false;
  bool known_hosts_shown_ = false;
  bool sessions_shown_ = false;
  bool window_active_ = false;
  bool watching_cache_ = false;
  bool files_shown_ = false;
  bool export_page_ = false, export_confirmation_ = false, import_page_ = false;
  bool export_after_unlock_ = false;
  bool erase_running_ = false, erase_result_ = false, onboarding_shown_ = false;
  std::optional<std::string> error_text_;
  bool quitting_ = false;

  bool popup_open_ = false;

  ShortcutMap shortcuts_;
  std::optional<ShortcutAction> last_action_;

  std::optional<LayoutPicture> last_saved_;
  bool in_after_change_ = false;
  std::uint64_t notify_count_ = 0;

  std::map<std::uint64_t, std::unique_ptr<PendingTask>> tasks_;
  std::uint64_t next_task_ = 1;

  // Last: they go first, while the workspace still stands.
  std::unique_ptr<MenuBar> menu_bar_;
  WorkspacePages pages_;
  std::unique_ptr<WorkspaceLayout> layout_;
};

}  // namespace korvane::desktop::workspace
