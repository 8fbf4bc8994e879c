#include "desktop/ui/startup.h"
#include "desktop/workspace/frame/ui_clock.h"

#include <unistd.h>

#include <asio/bind_executor.hpp>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <future>
#include <cstdio>
#include <mutex>

#include <asio/post.hpp>

#include "common/async/runtime.h"
#include "desktop/shell/key_bindings.h"
#include "desktop/platform/notifications.h"
#include "desktop/platform/screen_lock.h"
#include "desktop/shell/fonts.h"
#include "desktop/entry/start_trace.h"
#include "desktop/ui/frame_watch.h"
#include "desktop/ui/host_rows_entry.h"
#include "desktop/ui/probe.h"
#include "desktop/view/terminal_item.h"
#include "desktop/ui/shell_model.h"
#include "desktop/ui/vault_open.h"
#include "desktop/ui/window_input.h"
#include <asio/bind_executor.hpp>

#include "core/keyring/key_services.h"
#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/core_handles.h"
#include "desktop/ui/gated_book.h"
#include "desktop/bridge/core_state.h"
#include "desktop/bridge/ui_executor.h"
#include "common/async/strand.h"
#include "core/session/service.h"
#include "desktop/bridge/host_opener.h"
#include "desktop/bridge/hub_links.h"
#include "desktop/bridge/reopen_calls.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/front_pane.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/tunnels/tunnels_page.h"
#include "desktop/workspace/sessions/sessions_page.h"
#include "desktop/workspace/snippets/snippets_page.h"
#include "desktop/ui/keys_entry.h"
#include "desktop/workspace/keys/keys_page.h"
#include "desktop/workspace/sync/sync_attention.h"
#include "desktop/workspace/sync/sync_page.h"
#include "desktop/workspace/trust/known_hosts_page.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/workspace/media/image_calls.h"
#include "desktop/workspace/media/recorder.h"
#include "desktop/workspace/lock/lock_calls.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/lock/vault_lock.h"
#include "desktop/workspace/security/security_page.h"
#include "desktop/workspace/prompts/prompt_presenter.h"
#include "desktop/workspace/frame/shortcut_tasks.h"
#include "desktop/workspace/terminals/herdr_panes.h"
#include "desktop/workspace/terminals/mux_tabs.h"
#include "desktop/workspace/terminals/terminal_panes.h"
#include "desktop/workspace/frame/vault_notices.h"
#include "desktop/bridge/host_book_source.h"
#include "desktop/workspace/files/files_page.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/frame/workspace_store.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/settings/terminal_page.h"
#include "desktop/workspace/export/export_page.h"
#include "desktop/workspace/settings/keyboard_page.h"
#include "desktop/workspace/settings/general_page.h"
#include "desktop/workspace/settings/about_section.h"
#include "desktop/workspace/settings/erase_flow.h"
#include "desktop/workspace/import/import_page.h"
#include "desktop/workspace/onboarding/onboarding_screen.h"
#include "platform-desktop/keyring/keyring.h"
#include "platform-desktop/network/network.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::ui {
namespace {

}  // namespace

Startup::Startup(QQmlEngine& engine, ShellModel& model, shell::LaunchInput input)
    : engine_(engine), model_(model), input_(std::move(input)) {}

Startup::~Startup() = default;

void Startup::show_startup_error(const char* key, const std::string& folder) {
  // The first failure is the one told: what fails after it follows from it.
  if (error_shown_) return;
  if (!window_) {
    if (!waiting_error_) waiting_error_.emplace(key, folder);
    return;
  }
  error_shown_ = true;
  const auto lang = model_.language();
  const std::string message = i18n::tr(lang, key);
  std::fprintf(stderr, "%s\n", message.c_str());
  if (!folder.empty()) std::fprintf(stderr, "%s\n", folder.c_str());
  // Nothing of the launch lives on behind the error view.
  input_.instance_server.reset();
  input_.start_config.reset();
  input_.link.reset();
  QVariantMap props;
  props.insert(QStringLiteral("shell"), QVariant::fromValue<QObject*>(&model_));
  props.insert(QStringLiteral("message"), QString::fromStdString(message));
  props.insert(QStringLiteral("folder"), QString::fromStdString(entry::to_utf8_lossy(folder)));
  props.insert(QStringLiteral("quitLabel"), QString::fromStdString(i18n::tr(lang, "menu.file.quit")));
  main_window_open_ = false;
  set_content("qrc:/Korvane/qml/StartupError.qml", props);
  show_window();
}

bool Startup::set_content(const char* qml, QVariantMap props) {
  delete content_.data();
  // Without its window yet the tree is built on its own; adopt_window() puts it in.
  if (window_) props.insert(QStringLiteral("parent"), QVariant::fromValue<QObject*>(window_->contentItem()));
  QQmlComponent component(&engine_, QUrl(QString::fromLatin1(qml)));
  entry::start_mark("content-compiled");
  QObject* obj = component.createWithInitialProperties(props);
  content_ = qobject_cast<QQuickItem*>(obj);
  if (!content_) {
    for (const auto& e : component.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
    delete obj;
    return false;
  }
  if (!window_) return true;
  if (!defer_probe_) attach_probe(window_);
  watch_frames(window_);
  return true;
}

void Startup::launch() {
  if (input_.instance_unresponsive) return show_startup_error("startup.instance");
  if (!input_.start_config) return show_startup_error("startup.storage");
  // The fonts register on a thread of their own (fontconfig's first set-up
  // is most of it) meanwhile the core starts and the view compiles; nothing
  // before the view's content uses them.
  auto fonts = std::async(std::launch::async, shell::register_fonts);
  auto fonts_in = [&fonts] {
    const bool ok = fonts.get();
    entry::start_mark("fonts");
    return ok;
  };
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(14);
  QGuiApplication::setFont(font);
  // Tab and Shift-Tab belong to the terminal view while it has the focus.
  shell::install_terminal_bindings(QCoreApplication::instance());
  // The prompt channel; its receiving end waits for the workspace.
  auto runtime = async::core_runtime();
  if (!runtime) return show_startup_error(fonts_in() ? "startup.runtime" : "startup.fonts");
  // The prompt channel and the notifier; the core gets their sending ends.
  channels_ = std::make_unique<bridge::LaunchChannels>(*runtime, model_.language());
  bridge::PlatformServices services;
  services.prompts = channels_->prompt_ui();
  services.notifier = channels_->notifier();
  services.platform_label = std::string(bridge::kPlatformLabel);
  // Security keys are offered once the core's key services have loaded the
  // FIDO2 library (they are its one loader).
  services.security_keys_available = [] {
    const auto core = bridge::CoreBridge::global().core();
    return core && core->keys && core->keys->security_keys() != nullptr;
  };
  // TPM work gets a worker of its own, off the UI thread and the core's workers.
  if (auto tcti = platform::tcti_from_env()) tpm_ = platform::TpmService::install(std::move(*tcti));
  services.tpm = tpm_;
  services.keyring = std::make_shared<keyring::Keyring>();
  services.network = std::make_shared<network::NetworkMonitor>(network::start(**runtime));
  entry::start_mark("services");
  bridge::start_startup(this, std::move(*input_.start_config), std::move(services), *runtime, input_.local_requested,
                        alive_);
  // The workspace view compiles here and now, while the core boots and the GL
  // driver loads on their threads: the window waits for the driver anyway. On
  // the QML loader's thread instead, its last steps waited for this thread,
  // which sat in that wait, and the workspace's open compiled it again.
  workspace_view_ = std::make_unique<QQmlComponent>(&engine_, QUrl(QStringLiteral("qrc:/Korvane/qml/WorkspaceRoot.qml")));
  entry::start_mark("view-compiled");
  // Without its fonts the start ends here, with the core already booting:
  // the error stays and no workspace follows it.
  if (!fonts_in()) show_startup_error("startup.fonts");
}


bool Startup::open_main_window() {
  // A start that failed already keeps its error in the window.
  if (error_shown_ || waiting_error_) return false;
  entry::start_mark("workspace-open");
  // A window ready by now takes the tree as it is built.
  window_now(false);
  QVariantMap props;
  props.insert(QStringLiteral("shell"), QVariant::fromValue<QObject*>(&model_));
  if (!workspace_) {
    workspace_ = std::make_unique<workspace::Workspace>(model_.language(), workspace::qt_clock(), workspace_pages);
    focus_ = std::make_unique<WindowFocusSlot>();
    workspace_->set_focus_host(focus_.get());
    workspace_->hooks().quit = [](workspace::Workspace&) { QGuiApplication::quit(); };
    workspace_->hooks().watching = [](workspace::Workspace&, bool on) {
      bridge::SessionRef::set_mode(bridge::core_weakly(), on ? 1 : 0);
    };
    workspace_->hooks().full_screen = [this](workspace::Workspace&, bool on) {
      if (window_) on ? window_->showFullScreen() : window_->showNormal();
    };
    // A program that asked for every key as an escape code (the kitty
    // keyboard's all-keys mode) gets the menu key too, in whichever terminal
    // has the keyboard.
    workspace_->hooks().terminal_shortcut = [this](workspace::Workspace&, std::string_view action) {
      auto* t = window_ ? qobject_cast<view::TerminalItem*>(window_->activeFocusItem()) : nullptr;
      if (!t || !t->isVisible()) return false;
      if (action == "copy") t->copySelection();
      else if (action == "paste") t->pasteClipboard();
      else if (action == "select_all") t->selectAll();
      else return false;
      return true;
    };
    workspace_->hooks().terminal_keeps_keys = [this](const workspace::Workspace&) {
      auto* t = window_ ? qobject_cast<view::TerminalItem*>(window_->activeFocusItem()) : nullptr;
      return t && t->isVisible() && (t->frame().kitty_flags & 8);
    };
    start_prompt_dialogs();
    // Without a core (no storage) the host list stays empty and read-only.
    if (bridge::CoreBridge::installed()) {
      workspace::start_shortcut_load(*workspace_, bridge::CoreBridge::global());
      // The sessions first: the restore after the unlock reopens shells through them.
      open_sessions();
      start_unlock();
      start_first_run();
    }
    start_settings();
    // A click on one of the program's own notifications opens what it is about, as a link handed in does.
    channels_->on_notification([self = QPointer<Startup>(this)](const platform::NotificationEvent& e) {
      // The answers a notification carries (allow, deny) are the multiplexer manager's.
      if (!self || e.action || e.target.empty()) return false;
      self->handle_request({e.target, false});
      return true;
    });
  }
  props.insert(QStringLiteral("workspace"), QVariant::fromValue<QObject*>(workspace_.get()));
  props.insert(QStringLiteral("hostPages"), QVariant::fromValue<QObject*>(host_pages_.get()));
  props.insert(QStringLiteral("syncAttention"), QVariant::fromValue<QObject*>(sync_attention_.get()));
  props.insert(QStringLiteral("tunnels"), QVariant::fromValue<QObject*>(tunnels_.get()));
  props.insert(QStringLiteral("sessionsPage"), QVariant::fromValue<QObject*>(sessions_page_.get()));
  props.insert(QStringLiteral("snippetsPage"), QVariant::fromValue<QObject*>(snippets_.get()));
  props.insert(QStringLiteral("keysPage"), QVariant::fromValue<QObject*>(keys_.get()));
  props.insert(QStringLiteral("knownHosts"), QVariant::fromValue<QObject*>(known_hosts_.get()));
  props.insert(QStringLiteral("palette"), QVariant::fromValue<QObject*>(palette_.get()));
  props.insert(QStringLiteral("recorder"), QVariant::fromValue<QObject*>(recorder_.get()));
  props.insert(QStringLiteral("imageSender"), QVariant::fromValue<QObject*>(image_sender_.get()));
  props.insert(QStringLiteral("lockScreen"), QVariant::fromValue<QObject*>(lock_screen_.get()));
  props.insert(QStringLiteral("vaultNotices"), QVariant::fromValue<QObject*>(vault_notices_.get()));
  props.insert(QStringLiteral("filesPage"), QVariant::fromValue<QObject*>(files_page_.get()));
  props.insert(QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings_.get()));
  props.insert(QStringLiteral("onboarding"), QVariant::fromValue<QObject*>(onboarding_.get()));
  props.insert(QStringLiteral("importPage"), QVariant::fromValue<QObject*>(import_page_.get()));
  main_window_open_ = set_content("qrc:/Korvane/qml/WorkspaceRoot.qml", props);
  entry::start_mark("workspace-root");
  if (main_window_open_ && window_) adopt_window();
  return main_window_open_;
}


void Startup::start_unlock() {
  vault_notices_ = std::make_unique<workspace::VaultNotices>(model_.language(), retake_in_core);
  QObject::connect(&model_, &ShellModel::languageChanged, vault_notices_.get(),
                   [this] { vault_notices_->set_language(model_.language()); });
  ReportSink report = [n = QPointer<workspace::VaultNotices>(vault_notices_.get())](
                          const std::shared_ptr<core::hostbook::HostBook>& book) {
    if (!n) return;
    n->show_open_report(book.get(), book->open_report());
    // Whichever operation finds the vault taken, the notice tells of it.
    book->on_lock_taken([n] {
      asio::post(bridge::ui_executor(), [n] {
        if (n) n->lock_taken();
      });
    });
  };
  // The view read with the open waits for the refresh that follows the unlock.
  ViewSink view = [this, alive = std::weak_ptr<bool>(alive_)](Result<workspace::BookView> v) {
    if (auto a = alive.lock(); a && *a && host_pages_) host_pages_->set_prefetched(std::move(v));
  };
  // The secret has opened the vault's key: the pages come up under the lock
  // screen while the document and the host rows are read, and the lock screen
  // goes once the rows are in.
  auto opening = [ws = QPointer<workspace::Workspace>(workspace_.get())] {
    if (ws) ws->set_opening(true);
  };
  lock_screen_ = std::make_unique<workspace::LockScreen>(
      *workspace_, [this, report, view, opening](std::optional<SecretString> password, std::function<void(Result<void>)> done) {
        entry::start_mark(password ? "open-password" : "open-keyring");
        take_open_ = open_in_core(std::move(password), core::boot::Entered::password, report, view, std::move(done),
                                  opening);
      });
  lock_screen_->set_typing_started([] {
    auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<Result<void>> {
      co_return co_await bridge::prepare_password_open(std::move(core));
    };
    // Nothing waits for it: the open works without.
    std::move(bridge::CoreBridge::global().call(std::move(work))).detach();
  });
  lock_screen_->set_phrase_opener([report, view, opening](SecretString phrase, std::function<void(Result<void>)> done) {
    open_in_core(std::move(phrase), core::boot::Entered::recovery_phrase, report, view, std::move(done), opening);
  });
  // Host book work refused for a locked vault waits for the unlock and runs again.
  auto backend = gated_host_book(lock_screen_.get());
  host_pages_ = std::make_unique<workspace::HostPages>(*workspace_, std::move(backend));
  start_tunnels_page();
  start_snippets(lock_screen_.get());
  start_sessions_page();
  keys_ = make_keys_page(*workspace_, lock_screen_.get());
  start_host_row_export(*workspace_, lock_screen_.get());
  QObject::connect(keys_.get(), &workspace::keys::KeysPage::changed, this, [this] { settle_probe(); });
  QObject::connect(host_pages_.get(), &workspace::HostPages::refreshed, keys_.get(), [this] { keys_->hosts_changed(); });
  keys_->on_keys_changed = [this] {
    if (host_pages_) host_pages_->refresh();
  };
  start_known_hosts();
  // A password question's recovery words go through the same host book.
  if (prompt_dialogs_) prompt_dialogs_->presenter().set_recovery_check(host_pages_->recovery_check());
  // Once open: the hosts reload, and the saved tabs come back before any layout is saved.
  start_vault_lock();
  QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, host_pages_.get(), [this] {
    entry::start_mark("unlocked");
    if (vault_lock_) vault_lock_->read_settings();
    // Back from a lock: the keys go to the terminal in front again.
    if (vault_lock_ && vault_lock_->has_locked()) workspace_->focus_active_terminal();
    host_pages_->refresh();
    if (tunnels_) tunnels_->reload();
    restore_workspace();
  });
  // The LOCK back: what was kept in memory is saved, and the other copy's changes come in.
  QObject::connect(vault_notices_.get(), &workspace::VaultNotices::lock_retaken, host_pages_.get(),
                   [this] { host_pages_->refresh(); });
  QObject::connect(vault_notices_.get(), &workspace::VaultNotices::changed, this, [this] { settle_probe(); });
  // Every settled state is probed: the list reloaded, an editor opened or closed.
  QObject::connect(host_pages_.get(), &workspace::HostPages::refreshed, this, [this] { settle_probe(); });
  // The first frame with the rows in, when traced (adopt_window() watches the frames).
  if (entry::start_trace_on()) {
    rows_armed_ = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(host_pages_.get(), &workspace::HostPages::refreshed, this, [a = rows_armed_] { *a = true; });
  }
  QObject::connect(host_pages_.get(), &workspace::HostPages::changed, this, [this] {
    // An open editor's choices and fields are settled states of their own.
    if (auto* editor = host_pages_->editor(); editor && editor != probed_editor_) {
      probed_editor_ = editor;
      QObject::connect(editor, &workspace::host_editor::HostEditorModel::changed, this, [this] { settle_probe(); });
    }
    settle_probe();
  });
  QObject::connect(lock_screen_.get(), &workspace::LockScreen::changed, this, [this] {
    if (!lock_screen_->busy() && workspace_->locked()) settle_probe();
  });
  QObject::connect(lock_screen_.get(), &workspace::LockScreen::notice_changed, this, [this] {
    if (!lock_screen_->busy() && workspace_->locked()) settle_probe();
  });
  defer_probe_ = true;
  entry::start_mark("unlock-start");
  lock_screen_->start();
}

void Startup::start_vault_lock() {
  lock_book_ = std::make_unique<workspace::HostBookBackend>(bridge::CoreBridge::global());
  vault_lock_ = std::make_unique<workspace::VaultLock>(*workspace_, workspace::core_lock_calls(*lock_book_));
  // The lock command and the File menu's Lock, through the draft guard.
  workspace_->hooks().lock_now = [l = QPointer<workspace::VaultLock>(vault_lock_.get())](workspace::Workspace&) {
    if (l) l->lock_vault();
  };
  QObject::connect(vault_lock_.get(), &workspace::VaultLock::locked, this, [this] {
    if (lock_screen_) lock_screen_->hold();
    // No host of the vault stays listed behind the lock.
    workspace_->host_list_control().set_host_book({}, {}, {}, {});
    settle_probe();
  });
  QObject::connect(vault_lock_.get(), &workspace::VaultLock::core_lock_failed, this, [this](QString notice) {
    if (lock_screen_) lock_screen_->set_notice(std::move(notice));
  });
  QObject::connect(vault_lock_.get(), &workspace::VaultLock::changed, this, [this] { settle_probe(); });
  vault_lock_->start_idle_checks();
  watch_screen_lock();
}

void Startup::settle_probe() {
  if (!window_) {
    settle_asked_ = true;
    return;
  }
  defer_probe_ = false;
  // Without a probe each change draws what it changed itself; a forced frame
  // here redrew the whole window for changes that show nothing.
  if (!probe_attached()) return;
  // Queued: the view takes the change in before the probe waits for its frame.
  bridge::ui_executor().execute([self = QPointer<Startup>(this)] {
    if (!self || !self->window_) return;
    attach_probe(self->window_);
    self->window_->update();
  });
}

void Startup::restore_workspace() {
  if (!workspace_ || !bridge::CoreBridge::installed()) return;
  if (!workspace_store_)
    workspace_store_ = std::make_unique<workspace::WorkspaceStore>(*workspace_, bridge::CoreBridge::global());
  workspace_store_->restore();
}

void Startup::start_prompt_dialogs() {
  if (!channels_ || prompt_dialogs_) return;
  if (auto receiver = channels_->take_prompts())
  {
    prompt_dialogs_ = std::make_unique<workspace::PromptDialogs>(*workspace_, std::move(*receiver));
    if (host_pages_) prompt_dialogs_->presenter().set_recovery_check(host_pages_->recovery_check());
  }
}

void Startup::open_sessions() {
  session_service_ = bridge::CoreBridge::global().core()->sessions;
  if (!session_service_) return;
  // Every "+" starts the user's login shell; the pane sets the real size once drawn.
  pty::ShellRequest login_shell;
  sessions_ = std::make_unique<workspace::CoreSessions>(*session_service_, *workspace_, std::move(login_shell),
                                                        term::GridSize{80, 24, 8, 17});
  // A split of a remote tab: another terminal on the same connection, opened on the core.
  sessions_->set_terminal_opener([](const RecordId& session, core::session::TerminalSettings settings,
                                    std::optional<std::string> folder,
                                    std::function<void(Result<core::session::OpenedTerminal>)> done) {
    using R = Result<core::session::OpenedTerminal>;
    auto work = [session, settings, folder = std::move(folder)](std::shared_ptr<bridge::CoreState> core,
                                                                Cancel) -> asio::awaitable<R> {
      if (!core->sessions) co_return R(std::unexpected(CodedError::core(ErrorCode::cancelled)));
      auto opening = core->sessions->add_terminal(session, settings, folder);
      co_return co_await std::move(opening);
    };
    auto task = bridge::CoreBridge::global().call(std::move(work));
    task.release_cancel();  // runs to its end; the answer comes back to the UI thread
    task.async_result(asio::bind_executor(bridge::ui_executor(), [done = std::move(done)](R r) { done(std::move(r)); }));
  });
  // An ended tab whose connection stands: its shell reopened on it.
  sessions_->set_tab_reopener([](const RecordId& session, core::session::ReopenTarget target,
                                 core::session::TerminalSettings settings,
                                 std::function<void(Result<core::session::OpenedTerminal>)> done) {
    bridge::reopen_last(session, std::move(target), settings, std::move(done));
  });
  // A saved host: dialled on the core through the bridge.
  sessions_->set_host_opener(bridge::host_opener(bridge::CoreBridge::global().core()), bridge::CoreBridge::global());
  sessions_->set_agent_checker(bridge::agent_key_checker(bridge::CoreBridge::global().core()));
  panes_ = std::make_unique<workspace::TerminalPanes>(*sessions_, *workspace_, &model_);
  if (channels_) panes_->set_notifier(channels_->notifier());
  workspace_->terminal_control().set_panes(panes_.get());
  mux_tabs_ = std::make_unique<workspace::MuxTabs>(*sessions_, *workspace_, &model_);
  mux_tabs_->set_font_size(panes_->font_size());
  workspace_->terminal_control().set_mux_tabs(mux_tabs_.get());
  herdr_panes_ = std::make_unique<workspace::HerdrPanes>(*sessions_, *workspace_);
  // A tmux session picked when its host connected opens in a tmux tab.
  sessions_->set_tmux_opener([m = QPointer<workspace::MuxTabs>(mux_tabs_.get())](
                                 const RecordId& host, const RecordId& session, const std::string& key,
                                 const std::string& name, std::optional<std::string> tmux_path,
                                 std::optional<std::string> socket, workspace::CoreSessions::TmuxSettled settled) {
    if (m) m->open_chosen(host, session, key, name, std::move(tmux_path), std::move(socket), std::move(settled));
    else settled(std::nullopt);
  });
  open_files_page();
  // A tab opened or closed, a tab's connection state, a failed connection, a
  // dialog put up or taken down: each is a settled state too.
  QObject::connect(workspace_.get(), &workspace::Workspace::changed, this, [this] {
    if (!workspace_ || !sessions_) return;
    std::string state;
    for (const auto& t : workspace_->tabs()) state += char('0' + sessions_->tab_status(t.session_id));
    state += workspace_->terminal_control().failure() ? 'f' : '-';
    state += workspace_->dialog_kind().toStdString();
    if (state == probed_state_ && workspace_->dialog_model() == probed_dialog_) return;
    probed_state_ = std::move(state);
    probed_dialog_ = workspace_->dialog_model();
    settle_probe();
  });
}

void Startup::open_files_page() {
  const char* home = std::getenv("HOME");
  files_page_ = std::make_unique<workspace::files::FilesPage>(
      *workspace_, workspace::files::core_files_backend(),
      [s = sessions_.get()](const std::string& id) { return s->live(id); }, home && *home ? home : "/");
  // The server's pane counts as ready only while its connection stands: a
  // reconnecting session shows its listing as stale.
  files_page_->set_connected([s = sessions_.get()](const std::string& id) {
    return s->live(id) && s->tab_status(id) == workspace::kConnected;
  });
  files_page_->set_session_of([s = sessions_.get()](const std::string& id) -> std::optional<RecordId> {
    if (auto ids = s->core_ids(id)) return ids->first;
    return std::nullopt;
  });
  workspace::files::HostConnector connector;
  connector.hosts = [ws = workspace_.get()](const std::string& query) {
    std::vector<workspace::files::HostChoice> out;
    for (const auto& e : ws->host_list_control().hosts()) {
      const auto* h = std::get_if<vault::records::Host>(&e);
      if (!h) continue;
      const auto endpoint = ws->host_list_control().endpoint_of(h->id);
      if (workspace::host_text_matches(*h, &endpoint, query)) out.push_back({h->id, h->name});
    }
    return out;
  };
  connector.connect = [ws = workspace_.get()](const RecordId& id) { ws->terminal_control().connect_in_background(id); };
  connector.dialling = [ws = workspace_.get()](const RecordId& id) {
    const auto& a = ws->terminal_control().attempts();
    return std::any_of(a.begin(), a.end(), [&](const auto& x) { return x.host == id && !x.failed; });
  };
  connector.failure = [ws = workspace_.get()](const RecordId& id) -> std::optional<CodedError> {
    const auto& f = ws->terminal_control().failure();
    if (f && f->host == id) return f->error;
    return std::nullopt;
  };
  files_page_->set_connector(std::move(connector));
  files_page_->set_terminal_opener([s = sessions_.get()](const std::string& session_id, const std::string& folder) {
    s->open_terminal_in(session_id, folder);
  });
  workspace_->hooks().enter_files = [f = files_page_.get()](workspace::Workspace&, std::optional<std::size_t> from,
                                                            std::optional<std::string> folder) {
    f->enter(from, std::move(folder));
  };
  workspace_->hooks().leave_files = [f = files_page_.get()](workspace::Workspace&) { f->leave(); };
  workspace_->terminal_control().set_pending_edits([f = files_page_.get()] { return f->edits().pending_names(); });
  workspace_->terminal_control().set_running_transfers([f = files_page_.get()] { return f->transfers().running_names(); });
}

void Startup::close_sessions() {
  if (workspace_) {
    workspace_->hooks().enter_files = nullptr;
    workspace_->hooks().leave_files = nullptr;
  }
  if (workspace_) workspace_->terminal_control().set_pending_edits(nullptr);
  if (workspace_) workspace_->terminal_control().set_running_transfers(nullptr);
  files_page_.reset();
  if (workspace_) workspace_->terminal_control().set_panes(nullptr);
  if (workspace_) workspace_->terminal_control().set_mux_tabs(nullptr);
  front_pane_.reset();
  if (bridge::CoreBridge::installed()) bridge::show_pane_in_front(bridge::CoreBridge::global().core(), std::nullopt);
  herdr_panes_.reset();
  mux_tabs_.reset();
  panes_.reset();
  sessions_.reset();
  session_service_.reset();
}

void Startup::adopt_local_session(const core::session::OpenedTerminal& opened) {
  if (sessions_) sessions_->adopt_local(opened);
  else if (session_service_) session_service_->close_session(opened.session);
}

void Startup::serve_instance() {
  if (!input_.instance_server) return;
  // The server thread only posts; the server is stopped and joined before this
  // object goes away, and a posted call dies with its context object.
  server_ = std::make_unique<instance::Server>(std::move(input_.instance_server), ::getuid(),
                                               [this](instance::InstanceRequest req) {
                                                 bridge::ui_executor().execute([self = QPointer<Startup>(this), req] {
                                                   if (self) self->handle_request(req);
                                                 });
                                                 return true;
                                               });
}

void Startup::handle_request(const instance::InstanceRequest& req) {
  if (!main_window_open_ || !window_) return;
  probe_event("request" + (req.link ? " link " + *req.link : std::string()) + (req.local ? " local" : ""));
  window_->raise();
  window_->requestActivate();
  if (workspace_) workspace_->handle_instance_request(req.link, req.local);
}

void Startup::quit() {
  *alive_ = false;
  if (server_) server_->stop();
  server_.reset();
  screen_lock_.reset();
  sleep_watch_.reset();
  // A question on screen is refused and later ones find no UI: the core can wind down.
  prompt_dialogs_.reset();
  // The last layout goes to the host book before the sessions end, and nothing after it.
  if (workspace_store_) workspace_store_->final_save();
  bridge::shutdown_core(std::chrono::seconds(2));
  bridge::release_bridge();
  tpm_.reset();
  // The senders go: the notification service and the prompt task wind down.
  channels_.reset();
  // Windows go before the engine and the application, with their render threads.
  delete content_.data();
  workspace_store_.reset();
  tunnels_.reset();
  if (workspace_) workspace_->terminal_control().set_session_list(nullptr);
  sessions_page_.reset();
  keys_.reset();
  onboarding_.reset();
  import_page_.reset();
  import_book_.reset();
  known_hosts_.reset();
  close_sessions();
  // The snippets page lets go of the workspace's editor slot when it goes:
  // before the workspace, with the palette that runs snippets through it.
  palette_.reset();
  snippets_.reset();
  snippet_book_.reset();
  // The security page holds the host pages' recovery check: it goes first.
  security_page_.reset();
  security_book_.reset();
  sync_page_.reset();
  host_pages_.reset();
  vault_lock_.reset();
  lock_book_.reset();
  lock_screen_.reset();
  color_scheme_.reset();
  terminal_settings_.reset();
  keyboard_settings_.reset();
  general_settings_.reset();
  about_.reset();
  settings_.reset();
  workspace_.reset();
  delete window_.data();
}

}  // namespace korvane::desktop::ui
