#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"

#include <algorithm>

namespace korvane::desktop::workspace {
// Entering, switching and leaving the settings; the pages themselves live in
// workspace/settings (and their own modules) and hear of it through the signals.

namespace {
constexpr int kLastSection = 5;  // Export data
}

void Workspace::open_settings(int section) {
  if (guarded([section](Workspace& w) { w.open_settings(section); })) return;
  clear_page_state();
  popup_open_ = false;
  export_page_ = false;
  export_confirmation_ = false;
  settings_section_ = std::uint8_t(std::clamp(section, 0, kLastSection));
  if (menu_open()) close_menu_bar();
  // The pages reset their transient state and ask for their values again.
  emit settingsOpened();
  focus(kRootFocus);
  notify();
}

void Workspace::select_settings_section(int section) {
  if (section < 0 || section > kLastSection) return;
  // The row of the page already shown: no reload, no focus change.
  if (settings_section_ == std::uint8_t(section)) return;
  if (section == 0) return open_settings(0);
  popup_open_ = false;
  export_page_ = false;
  export_confirmation_ = false;
  settings_section_ = std::uint8_t(section);
  focus(kRootFocus);
  notify();
}

void Workspace::close_settings() {
  export_after_unlock_ = false;
  if (settings_section_ == kNoSettings && !export_page_) return;
  drop_settings();
  export_page_ = false;
  export_confirmation_ = false;
  focus_active_terminal();
  notify();
}

void Workspace::leave_settings() {
  export_after_unlock_ = false;
  if (settings_section_ == kNoSettings && !export_page_) return;
  drop_settings();
  export_page_ = false;
  export_confirmation_ = false;
  focus(kRootFocus);
  notify();
}

void Workspace::set_language(i18n::Language l) {
  if (l == language_) return;
  language_ = l;
  emit languageChanged();
  notify();
}

void Workspace::drop_settings() {
  if (settings_section_ == kNoSettings) return;
  settings_section_ = kNoSettings;
  emit settingsClosed();  // a running capture stops with it
}

}  // namespace korvane::desktop::workspace
