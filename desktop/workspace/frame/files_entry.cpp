#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/frame/terminal_control.h"

namespace korvane::desktop::workspace {
// Entering the Files page: the page itself lives in workspace/files and hears of it through the hooks.

void Workspace::show_files(bool from_here) {
  if (guarded([from_here](Workspace& w) { w.show_files(from_here); })) return;
  // The session is chosen from the state before the switch.
  const auto from = active_tab_ && *active_tab_ < tabs_.size() ? active_tab_ : std::nullopt;
  std::optional<std::string> folder;
  if (from_here && from) folder = terminal_control().working_directory(tabs_[*from].session_id);
  snippet_editor_.reset();
  group_editor_.reset();
  keys_page_shown_ = false;
  clear_page_state();
  drop_settings();
  active_tab_.reset();
  host_editor_.reset();
  files_shown_ = true;
  if (menu_open()) close_menu_bar();
  focus(kRootFocus);
  if (hooks_.enter_files) hooks_.enter_files(*this, from, std::move(folder));
  notify();
}

}  // namespace korvane::desktop::workspace
