#include "desktop/ui/startup.h"

#include <QPointer>

#include <asio/post.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/ui/shell_model.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/workspace/settings/settings_backend.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/settings/terminal_page.h"
#include "desktop/workspace/terminals/terminal_panes.h"

namespace korvane::desktop::ui {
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
}

void Startup::start_terminal_settings() {
  st::TerminalCalls calls;
  if (bridge::CoreBridge::installed()) {
    auto book = std::make_shared<workspace::HostBookBackend>(bridge::CoreBridge::global());
    book->set_unlock_gate([lock = QPointer<workspace::LockScreen>(lock_screen_.get())](std::function<void(bool)> resume) {
      if (lock) lock->when_unlocked(std::move(resume));
      else resume(false);
    });
    calls = st::host_book_terminal_calls(std::move(book));
  }
  st::TerminalApply apply;
  apply.font_size = [this](int px) {
    if (panes_) panes_->set_font_size(px);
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
