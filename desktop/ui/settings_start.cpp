#include "desktop/ui/startup.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <asio/post.hpp>

#include "common/error_code.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/ui/gated_book.h"
#include "desktop/platform/notifications.h"
#include "desktop/platform/system_opener.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/ui/shell_model.h"
#include "desktop/workspace/export/export_backend.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/workspace/settings/settings_backend.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/sessions/sessions_page.h"
#include "desktop/workspace/settings/terminal_page.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/mux_tabs.h"
#include "desktop/workspace/settings/keyboard_page.h"
#include "desktop/workspace/settings/general_page.h"
#include "desktop/workspace/settings/links.h"
#include "desktop/workspace/settings/about_section.h"
#include "desktop/workspace/settings/erase_backend.h"
#include "desktop/workspace/settings/update_backend.h"
#include "desktop/workspace/settings/updates_section.h"
#include "desktop/entry/environment.h"
#include "desktop/instance/socket.h"
#include <unistd.h>
#include <filesystem>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QClipboard>
#include "desktop/shell/restart_slot.h"
#include "desktop/workspace/frame/window_events.h"
#include <QUrl>
#include <chrono>
#include "desktop/workspace/frame/shortcut_tasks.h"
#include "desktop/workspace/terminals/terminal_panes.h"

namespace korvane::desktop::ui {

namespace {

// The update dialog's restart: the quit saves the tabs and the workspace, and
// the program then replaces itself. With sessions that would end the quit
// question comes first, and only its yes restarts.
desktop::workspace::settings::RestartCall update_restart(desktop::workspace::Workspace& ws) {
  auto pending = std::make_shared<std::optional<std::filesystem::path>>();
  auto wrapped = std::make_shared<bool>(false);
  return [&ws, pending, wrapped](const std::filesystem::path& program) {
    if (!update::make_executable(program)) return false;
    ws.take_dialog(desktop::workspace::DialogKind::Update);
    if (!*wrapped) {
      *wrapped = true;
      ws.hooks().quit = [pending, prev = ws.hooks().quit](desktop::workspace::Workspace& w) {
        if (auto p = std::exchange(*pending, std::nullopt)) desktop::shell::store_restart(*p);
        if (prev) prev(w);
      };
      // A "keep" to the quit question drops the restart (checked once the answer has run).
      QObject::connect(&ws.events(), &desktop::workspace::WindowEvents::changed, &ws, [&ws, pending] {
        if (!*pending || (ws.dialog() && ws.dialog()->kind == desktop::workspace::DialogKind::Quit)) return;
        QTimer::singleShot(0, &ws, [&ws, pending] {
          if (!ws.quitting() && !(ws.dialog() && ws.dialog()->kind == desktop::workspace::DialogKind::Quit))
            pending->reset();
        });
      });
    }
    *pending = program;
    ws.request_quit();
    return true;
  };
}

}  // namespace
// The settings frame over the workspace, and the pages that register with it.

namespace st = workspace::settings;

void Startup::start_settings() {
  settings_ = std::make_unique<st::SettingsFrame>(*workspace_, st::resource_views());
  if (palette_)
    palette_->settings_live = [f = QPointer<st::SettingsFrame>(settings_.get())](int section) {
      auto s = st::section_from_index(section);
      return f && s && f->live(*s);
    };
  workspace_->hooks().settings_escape = [f = QPointer<st::SettingsFrame>(settings_.get())](workspace::Workspace&) {
    return f && f->escape();
  };
  // A page entered or left is a settled state.
  QObject::connect(settings_.get(), &st::SettingsFrame::changed, this, [this, last = -2]() mutable {
    if (!settings_ || settings_->section() == last) return;
    last = settings_->section();
    settle_probe();
  });
  start_terminal_settings();
  start_security_settings();
  start_sync_settings();
  start_general_settings();
  start_export_page();
  // "korvane://" links handed to this instance.
  workspace_->hooks().open_link = [this](workspace::Workspace& w, std::string text) {
    st::LinkTargets targets;
    if (sessions_page_)
      targets.open_session = [p = sessions_page_.get()](const std::string& host, const std::string& key) {
        p->follow_link(host, key);
      };
    targets.open_host = [&w](const std::string& id) {
      auto rid = RecordId::parse(id);
      if (!rid || !w.host_list_control().find_host(*rid)) return false;
      w.terminal_control().select_host(QString::fromStdString(rid->to_string()));
      return true;
    };
    // A link that does not parse is logged by its code alone, never its text.
    if (st::follow_link(w, text, targets) == st::LinkOutcome::invalid) warn_code(ErrorCode::invalid_input);
  };
  // The keyboard page over the workspace's table, saved to "shortcuts.json".
  st::KeyboardSettingsPage::Save save;
  keyboard_settings_ = std::make_unique<st::KeyboardSettingsPage>(*workspace_, st::KeyboardSettingsPage::Save{});
  if (bridge::CoreBridge::installed())
    save = [ws = QPointer<workspace::Workspace>(workspace_.get()),
            p = QPointer<st::KeyboardSettingsPage>(keyboard_settings_.get())](workspace::ShortcutMap next) {
      if (!ws) return;
      workspace::start_shortcut_save(*ws, bridge::CoreBridge::global(), std::move(next),
                                     [p](workspace::Workspace&, std::optional<std::string> error) {
                                       if (p) p->saved(std::move(error));
                                     });
    };
  keyboard_settings_->set_save(std::move(save));
  settings_->set_page_model(st::SettingsSection::Keyboard, keyboard_settings_.get());
  workspace_->hooks().recording_shortcut = [p = QPointer<st::KeyboardSettingsPage>(keyboard_settings_.get())](
                                               const workspace::Workspace&) { return p && p->recording(); };
  workspace_->hooks().record_shortcut = [p = QPointer<st::KeyboardSettingsPage>(keyboard_settings_.get())](
                                            workspace::Workspace&, const std::string& key, bool ctrl, bool alt,
                                            bool shift, bool super_key) {
    return p && p->record(key, ctrl, alt, shift, super_key);
  };
}

void Startup::start_general_settings() {
  st::GeneralCalls calls;
  if (bridge::CoreBridge::installed()) {
    std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock_screen_.get());
    calls = st::host_book_general_calls(std::move(book));
  }
  // The system's language is the one found at the start.
  general_settings_ = std::make_unique<st::GeneralSettingsPage>(*workspace_, settings_->error_line(), std::move(calls),
                                                             model_.language());
  auto* page = general_settings_.get();
  // The browser opens only the page's https addresses (checked by the section).
  // Without one to hand them to, the notice tells so and gives the address to copy.
  about_ = std::make_unique<st::AboutSection>(
      *workspace_, st::this_build(),
      [ws = QPointer<workspace::Workspace>(workspace_.get())](const std::string& url) {
        auto tell = [ws, url] {
          if (!ws) return;
          ws->set_notice(i18n::LocalText([url](i18n::Language l) { return i18n::tr_filled(l, "support.open_failed", "{url}", url); }));
          ws->set_notice_action(i18n::LocalText::of("support.copy_address"), [url] {
            QGuiApplication::clipboard()->setText(QString::fromStdString(url), QClipboard::Clipboard);
          });
          ws->notify();  // told later than the click, when the opener has ended
        };
        // The opener's exit code tells whether a browser took the address; without
        // the opener, Qt's own search ($BROWSER and the known browsers).
        platform::run_system_opener(url, [tell, url](const std::string&, std::optional<int> code) {
          if (code || !QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) tell();
        });
      },
      [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      });
  page->set_about(about_.get());
  QObject::connect(about_.get(), &st::AboutSection::changed, this, [this] { settle_probe(); });
  settings_->set_page_model(st::SettingsSection::General, page);
  settings_->set_escape(st::SettingsSection::General, [p = QPointer<st::GeneralSettingsPage>(page)] { return p && p->escape(); });
  page->on_unlock = [lock = QPointer<workspace::LockScreen>(lock_screen_.get())] {
    if (lock) lock->unlock();
  };
  page->on_language = [this](i18n::Language lang) {
    model_.set_language(lang);
    // The desktop notifications the core sends from now on.
    if (channels_)
      if (auto n = channels_->notifier()) n->set_language(i18n::language_code(lang));
    QLocale::setDefault(lang == i18n::Language::German ? QLocale(QLocale::German, QLocale::Germany)
                                                       : QLocale(QLocale::English, QLocale::UnitedStates));
    // The views again, with the new texts; queued, as the switch may come from inside one of them.
    QTimer::singleShot(0, this, [this] {
      if (!main_window_open_ || !open_main_window()) return;
      // The new views' own focus moves (a tab's pane takes the keys as it is
      // placed) must not stand: the keys go where the workspace says.
      if (workspace_) workspace_->focus_active_terminal();
    });
  };
  QObject::connect(page, &st::GeneralSettingsPage::changed, this, [this] { settle_probe(); });
  start_erase();
  // Owned by the page it is drawn on.
  if (update_context_ && bridge::CoreBridge::installed()) {
    auto calls = st::bridge_update_calls(bridge::CoreBridge::global(), update_context_);
    calls.restart = update_restart(*workspace_);
    auto* updates = new st::UpdatesSection(*workspace_, st::install_kind_of(update_context_->kind), std::move(calls),
                                         &settings_->error_line(), page);
    updates->open_url = [](const std::string& url) {
      QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
    };
    updates->show_settings = [ws = QPointer<workspace::Workspace>(workspace_.get())] {
      if (ws) ws->open_settings(int(st::SettingsSection::General));
    };
    page->set_updates(updates);
    QObject::connect(updates, &st::UpdatesSection::changed, this, [this] { settle_probe(); });
    // The about block's support month follows the checker's: a feed may announce a later one.
    QObject::connect(updates, &st::UpdatesSection::changed, about_.get(), [a = about_.get(), updates] {
      auto s = updates->support();
      a->set_support(s ? std::optional<st::AboutSection::SupportMonth>({s->year, s->month, s->ended}) : std::nullopt);
    });
    updates->start();
  } else {
    page->set_updates(new st::UpdatesSection(*workspace_, st::install_kind_of(st::platform_facts()), page));
  }
  start_help_entries();
  if (lock_screen_)
    QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, page, [page] { page->apply_stored(); });
}

// The Help menu's entries that the general page's parts carry out: each one
// shows its part of the page (scrolled into view), and the support entries
// open the support centre where the build names one.
void Startup::start_help_entries() {
  auto* page = general_settings_.get();
  auto* updates = qobject_cast<st::UpdatesSection*>(page->updates());
  workspace_->hooks().updates_offered = [u = QPointer<st::UpdatesSection>(updates)](const workspace::Workspace&) {
    return u && u->controls();
  };
  workspace_->hooks().help = [p = QPointer<st::GeneralSettingsPage>(page), a = QPointer<st::AboutSection>(about_.get()),
                              u = QPointer<st::UpdatesSection>(updates)](workspace::Workspace& w, std::string_view entry) {
    if (!p || !a) return;
    if (entry == "support.contact" || entry == "support.report_bug") {
      if (auto url = a->support_url(entry)) {
        a->open(QString::fromStdString(*url));
        return;
      }
    }
    w.open_settings(int(st::SettingsSection::General));
    if (entry == "settings.general.oss_licenses") {
      a->show_notices();
      p->reveal(QStringLiteral("licenses"));
    } else if (entry == "menu.help.updates") {
      if (u) u->check_now();
      p->reveal(QStringLiteral("update-check-now"));
    } else {
      // No support centre in this build: the page says so where the buttons would be.
      p->reveal(QString::fromLatin1(entry == "support.contact" ? "about-support-missing-0" : "about-support-missing-1"));
    }
  };
}

void Startup::adopt_update_context(const update::UpdateContext& context) {
  update_context_ = std::make_shared<update::UpdateContext>(context);
}

// Opens the data export section; asked while the vault is locked (the erase
// question on the lock screen), it asks for the unlock and opens after it.
std::function<void(workspace::Workspace&)> Startup::export_opener() {
  return [f = QPointer<st::SettingsFrame>(settings_.get()),
          lock = QPointer<workspace::LockScreen>(lock_screen_.get())](workspace::Workspace& w) {
    if (!f || !f->live(st::SettingsSection::ExportData)) return;
    if (!w.locked() && w.vault_open()) return w.open_settings(int(st::SettingsSection::ExportData));
    if (!lock) return;
    w.set_export_after_unlock(true);
    lock->when_unlocked([f, ws = QPointer<workspace::Workspace>(&w)](bool unlocked) {
      if (!ws || !ws->take_export_after_unlock() || !unlocked) return;
      if (f && f->live(st::SettingsSection::ExportData)) ws->open_settings(int(st::SettingsSection::ExportData));
    });
    // A lock screen waiting for its button starts the unlock now.
    if (!lock->busy() && lock->prompt_q().isEmpty()) lock->unlock();
  };
}

// The data export section: its run goes through the host book.
void Startup::start_export_page() {
  workspace::exports::ExportCalls calls;
  if (bridge::CoreBridge::installed()) {
    std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock_screen_.get());
    calls = workspace::exports::host_book_export_calls(std::move(book));
  }
  export_page_ = std::make_unique<workspace::exports::ExportPageModel>(*workspace_, *workspace_, *workspace_, std::move(calls));
  settings_->set_page_model(st::SettingsSection::ExportData, export_page_.get());
  // Escape answers a waiting safety question with no; else it leaves the settings.
  settings_->set_escape(st::SettingsSection::ExportData,
                        [p = QPointer<workspace::exports::ExportPageModel>(export_page_.get())] { return p && p->escape(); });
  QObject::connect(export_page_.get(), &workspace::exports::ExportPageModel::changed, this, [this] { settle_probe(); });
  // File, Export and the about block's button open it, while its view is in the program.
  if (settings_->view_ready(st::SettingsSection::ExportData)) {
    workspace_->hooks().open_export = export_opener();
    if (about_)
      about_->set_export([f = QPointer<st::SettingsFrame>(settings_.get())] {
        if (f && f->live(st::SettingsSection::ExportData)) f->select(int(st::SettingsSection::ExportData));
      });
  }
}

void Startup::start_erase() {
  st::EraseCalls calls;
  if (bridge::CoreBridge::installed())
    calls = st::bridge_erase_calls(bridge::CoreBridge::global(), [this] {
      // The instance socket goes with its server; every place a copy may serve is looked at.
      if (server_) {
        server_->stop();
        server_.reset();
      }
      std::error_code ec;
      auto tmp = std::filesystem::temp_directory_path(ec);
      if (ec) tmp = "/tmp";
      bridge::erase::RuntimePaths paths;
      for (const auto& s : entry::instance_socket_paths(entry::process_env(), ::getuid(), tmp)) {
        paths.sockets.push_back(s);
        paths.folders.push_back(s.parent_path());
      }
      return paths;
    });
  erase_ = std::make_unique<st::EraseFlow>(*workspace_, settings_->error_line(), std::move(calls));
  erase_->open_export = export_opener();
  // The export answer is live only when the program has the export page.
  if (!settings_->view_ready(st::SettingsSection::ExportData)) erase_->open_export = nullptr;
  general_settings_->set_erase(erase_.get());
  settings_->set_erase(erase_.get());
  QObject::connect(erase_.get(), &st::EraseFlow::changed, this, [this] { settle_probe(); });
}

void Startup::start_terminal_settings() {
  st::TerminalCalls calls;
  if (bridge::CoreBridge::installed()) {
    std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock_screen_.get());
    calls = st::host_book_terminal_calls(std::move(book));
  }
  st::TerminalApply apply;
  apply.font_size = [this](int px) {
    if (panes_) panes_->set_font_size(px);
    if (mux_tabs_) mux_tabs_->set_font_size(px);
  };
  apply.theme = [this](bool dark) { model_.setDark(dark); };
  apply.cursor = [this](vault::records::CursorStyle c) {
    if (!panes_) return;
    // The terminal's own numbering: 0 block, 1 bar, 2 underline.
    switch (c) {
      case vault::records::CursorStyle::block: panes_->set_cursor_style(0); break;
      case vault::records::CursorStyle::bar: panes_->set_cursor_style(1); break;
      case vault::records::CursorStyle::underline: panes_->set_cursor_style(2); break;
    }
  };
  apply.cursor_blink = [this](bool blink) {
    if (panes_) panes_->set_cursor_blink(blink);
  };
  apply.scrollback = [this](std::uint32_t lines) {
    if (sessions_) sessions_->set_local_scrollback(lines);
  };
  apply.bell = [this](vault::records::BellMode mode) {
    if (panes_) panes_->set_bell_muted(mode == vault::records::BellMode::off);
  };
  terminal_settings_ = std::make_unique<st::TerminalSettingsPage>(*workspace_, std::move(calls), std::move(apply));
  settings_->set_page_model(st::SettingsSection::Terminal, terminal_settings_.get());
  settings_->set_escape(st::SettingsSection::Terminal,
                        [p = QPointer<st::TerminalSettingsPage>(terminal_settings_.get())] { return p && p->escape(); });
  terminal_settings_->on_unlock = [lock = QPointer<workspace::LockScreen>(lock_screen_.get())] {
    if (lock) lock->unlock();
  };
  QObject::connect(terminal_settings_.get(), &st::TerminalSettingsPage::changed, this, [this] { settle_probe(); });
  // The stored size and scheme once the vault is open.
  if (lock_screen_)
    QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, terminal_settings_.get(),
                     [p = terminal_settings_.get()] { p->apply_stored(); });
  // The desktop's light or dark choice, followed while the scheme matches it.
  namespace cs = platform::color_scheme;
  color_scheme_ = cs::Watcher::spawn([p = QPointer<st::TerminalSettingsPage>(terminal_settings_.get())](cs::Scheme s) {
    asio::post(bridge::ui_executor(), [p, dark = cs::is_dark(s)] {
      if (p) p->system_scheme_changed(dark);
    });
  });
}

}  // namespace korvane::desktop::ui
