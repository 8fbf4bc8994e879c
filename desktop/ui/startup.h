#pragma once
// The start-up checks of the launch and the start-up task that follows them: core
// boot, main window, handing over the command line's request, instance serving.
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QVariantMap>

#include <atomic>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/bridge/launch_channels.h"
#include "desktop/bridge/startup_flow.h"
#include "desktop/platform/tpm_worker.h"
#include "desktop/platform/screen_lock.h"
#include "desktop/platform/sleep_watch.h"
#include "desktop/platform/color_scheme.h"
#include "desktop/shell/launch_input.h"

namespace korvane::core::session { class SessionService; }
namespace korvane::desktop::workspace {
class Workspace;
class FocusHost;
class HostPages;
class LockScreen;
class VaultLock;
class VaultNotices;
class WorkspaceStore;
class PromptDialogs;
class CoreSessions;
class TerminalPanes;
class MuxTabs;
class HerdrPanes;
class FrontPaneWatch;
namespace files { class FilesPage; }
namespace security { class SecurityPage; }
namespace sync { class SyncPage; class SyncAttention; }
class HostBookBackend;
namespace snippets { class SnippetsPage; }
namespace palette { class CommandPalette; }
namespace media { class Recorder; class ImageSender; }
namespace settings { class SettingsFrame; class TerminalSettingsPage; class KeyboardSettingsPage; class GeneralSettingsPage; class AboutSection; class EraseFlow; }
}  // namespace korvane::desktop::workspace
namespace korvane::desktop::workspace::tunnels { class TunnelsPageModel; }
namespace korvane::desktop::workspace::exports { class ExportPageModel; }
namespace korvane::desktop::workspace::sessions { class SessionsPage; }
namespace korvane::desktop::workspace::keys { class KeysPage; }
namespace korvane::desktop::workspace::onboarding { class OnboardingScreen; }
namespace korvane::desktop::workspace::imports { class ImportPageModel; }
namespace korvane::desktop::workspace::trust { class KnownHostsPage; }

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace korvane::desktop::ui {

class ShellModel;
class WindowFocusSlot;

class Startup : public QObject, public bridge::StartupView {
  Q_OBJECT
public:
  Startup(QQmlEngine& engine, ShellModel& model, shell::LaunchInput input);
  ~Startup() override;

  // Starts the core's boot; it runs while the window is brought up. An error
  // found before the window exists is shown once it does.
  void launch();
  // Takes the window over, not shown yet; it is deleted at quit(). It is
  // shown with the error view or the workspace in it, or after a short while
  // without either. It may come after the workspace: the workspace's tree is
  // built without it meanwhile and goes into it here.
  void set_window(QQuickWindow* window);
  // Where the window comes from: `make` brings it up and hands it to
  // set_window(), waiting for the GL driver if need be; `ready` tells whether
  // it would not wait. A start that must show its window at once (the lock
  // screen, the first run) takes it then; one that lands on the host list
  // builds the workspace's tree first unless the window is ready.
  void set_window_source(std::function<void()> make, std::function<bool()> ready);
  // The quit hook: bounded shutdown of the core.
  void quit();

  void show_startup_error(const char* key, const std::string& folder = {}) override;
  bool open_main_window() override;
  void adopt_local_session(const core::session::OpenedTerminal& opened) override;
  void main_window_ready() override;
  void first_view_ahead(bool host_list) override;
  void adopt_update_context(const update::UpdateContext& context) override;

private:
  static constexpr int kShowWithoutView = 150;  // ms
  void show_window();
  bool set_content(const char* qml, QVariantMap props);
  // What of the workspace needs its window: the content's parent, input,
  // focus, probes; once both are there (startup_window.cpp).
  void adopt_window();
  // The window now, if it is ready or `wait` says to wait for it.
  void window_now(bool wait);
  // The window is shown and serves the command line's link and later copies.
  void finish_ready();
  void serve_instance();
  // The core's questions become dialogs of the workspace from here on.
  void start_prompt_dialogs();
  // The desktop's screen-lock watchers (a lock sign reaches the workspace) and
  // the sleep watch (the sessions' reconnects follow it); system_watch.cpp.
  void watch_screen_lock();
  void watch_sleep();
  // The tabs' sessions over the core's, and the panes that show their terminals.
  void open_sessions();
  void close_sessions();
  // The Files page over the core's sessions.
  void open_files_page();
  void handle_request(const instance::InstanceRequest& req);
  // The vault at start: locked, then opened with the keyring key or the
  // password the lock screen asks for; the host pages reload once it is open.
  void start_unlock();
  // The tunnels page over the same host book, following the tabs' sessions.
  void start_tunnels_page();
  // The Sessions page over the multiplexer manager, told of every host session that comes up.
  void start_sessions_page();
  // The lock step and its triggers (the command, the idle clock, the screen lock).
  void start_vault_lock();
  // The snippets page over its own calls into the same host book.
  void start_snippets(workspace::LockScreen* lock);
  // The known hosts view over its own calls into the same host book.
  void start_known_hosts();
  // The settings frame and its pages (settings_start.cpp).
  void start_settings();
  void start_terminal_settings();
  void start_security_settings();  // security_start.cpp
  void start_sync_settings();      // sync_start.cpp
  void start_help_entries();
  void start_general_settings();
  void start_erase();
  void start_export_page();
  std::function<void(workspace::Workspace&)> export_opener();
  // The probe looks at the window once start-up has settled (the host list
  // loaded, or the lock screen asking) and after each tab opened or closed.
  void settle_probe();
  // Once the vault is open: the saved tabs come back, then every layout change is saved.
  void restore_workspace();
  // The first-run screen, when the core's boot found this a first run.
  void start_first_run();
  // The import review over its own calls into the host book.
  void start_import_page();

  QQmlEngine& engine_;
  ShellModel& model_;
  shell::LaunchInput input_;
  QPointer<QQuickWindow> window_;
  std::optional<std::pair<const char*, std::string>> waiting_error_;  // found before the window
  QPointer<QQuickItem> content_;
  // The workspace's view, compiled at the launch while the GL driver loads;
  // the content made from it later finds it compiled.
  std::unique_ptr<QQmlComponent> workspace_view_;
  // Hands over the running open's outcome if it is already in (see main_window_ready).
  std::function<void()> take_open_;
  bool main_window_open_ = false;
  bool window_shown_ = false;
  bool show_asked_ = false;    // asked for before the window came
  bool ready_waits_ = false;   // the workspace was ready before the window
  bool settle_asked_ = false;  // a probe was asked for before the window
  bool window_adopted_ = false;  // the workspace's hooks are in the window
  std::function<void()> make_window_;
  std::function<bool()> window_ready_;
  std::shared_ptr<std::atomic<bool>> rows_armed_;  // traced: the next frame shows the rows
  bool error_shown_ = false;  // an error view is in the window: the start ends there
  bool defer_probe_ = false;
  std::string probed_state_ = "-";  // the tabs' states and the failure line, as last probed
  QPointer<QObject> probed_dialog_;
  QPointer<QObject> probed_editor_;  // the editor whose changes are probed
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<instance::Server> server_;
  std::unique_ptr<platform::screen_lock::Watchers> screen_lock_;
  std::unique_ptr<platform::SleepWatch> sleep_watch_;
  std::shared_ptr<platform::TpmService> tpm_;
  // Handed to the core with the platform services once it takes them.
  std::unique_ptr<bridge::LaunchChannels> channels_;
  std::unique_ptr<WindowFocusSlot> focus_;
  std::unique_ptr<workspace::Workspace> workspace_;
  // Declared after the workspace: they go first.
  std::unique_ptr<workspace::HostPages> host_pages_;
  std::unique_ptr<workspace::tunnels::TunnelsPageModel> tunnels_;
  std::unique_ptr<workspace::sessions::SessionsPage> sessions_page_;
  std::unique_ptr<workspace::keys::KeysPage> keys_;
  std::unique_ptr<workspace::HostBookBackend> snippet_book_;
  std::unique_ptr<workspace::snippets::SnippetsPage> snippets_;  // before its backend goes
  std::unique_ptr<workspace::settings::SettingsFrame> settings_;
  std::unique_ptr<workspace::settings::TerminalSettingsPage> terminal_settings_;
  std::unique_ptr<workspace::HostBookBackend> security_book_;
  std::unique_ptr<workspace::security::SecurityPage> security_page_;  // after its backend: goes first
  std::unique_ptr<workspace::sync::SyncPage> sync_page_;
  std::unique_ptr<workspace::sync::SyncAttention> sync_attention_;
  std::unique_ptr<workspace::settings::KeyboardSettingsPage> keyboard_settings_;
  std::unique_ptr<workspace::settings::GeneralSettingsPage> general_settings_;
  std::unique_ptr<workspace::settings::AboutSection> about_;
  // The update checker prepared at start; none before the core is up.
  std::shared_ptr<update::UpdateContext> update_context_;
  std::unique_ptr<workspace::settings::EraseFlow> erase_;
  std::unique_ptr<workspace::exports::ExportPageModel> export_page_;
  std::unique_ptr<platform::color_scheme::Watcher> color_scheme_;
  std::unique_ptr<workspace::palette::CommandPalette> palette_;   // before the page it runs snippets through
  std::unique_ptr<workspace::trust::KnownHostsPage> known_hosts_;
  std::unique_ptr<workspace::media::Recorder> recorder_;
  std::unique_ptr<workspace::media::ImageSender> image_sender_;
  std::unique_ptr<workspace::HostBookBackend> lock_book_;
  std::unique_ptr<workspace::VaultLock> vault_lock_;  // before its backend goes
  std::unique_ptr<workspace::LockScreen> lock_screen_;
  std::unique_ptr<workspace::VaultNotices> vault_notices_;
  std::unique_ptr<workspace::WorkspaceStore> workspace_store_;
  std::unique_ptr<workspace::PromptDialogs> prompt_dialogs_;
  std::shared_ptr<core::session::SessionService> session_service_;
  std::unique_ptr<workspace::CoreSessions> sessions_;
  std::unique_ptr<workspace::TerminalPanes> panes_;
  std::unique_ptr<workspace::MuxTabs> mux_tabs_;  // before the sessions its tabs stand on
  std::unique_ptr<workspace::HerdrPanes> herdr_panes_;
  std::unique_ptr<workspace::FrontPaneWatch> front_pane_;  // before the tmux tabs it reads
  std::unique_ptr<workspace::files::FilesPage> files_page_;  // before the sessions it asks about
  std::unique_ptr<workspace::HostBookBackend> import_book_;
  std::unique_ptr<workspace::imports::ImportPageModel> import_page_;  // before its backend goes
  std::unique_ptr<workspace::onboarding::OnboardingScreen> onboarding_;
};

}  // namespace korvane::desktop::ui
