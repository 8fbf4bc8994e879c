#pragma once
// The application menu bar's menus: the items each offers under the current
// state, whether one can run now, and the shortcut shown beside it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/shortcuts.h"

namespace korvane::desktop::workspace {

class Workspace;

enum class MenuItem : std::uint8_t {
  new_tab, new_local, new_host, import, export_data, settings, quit, copy, paste, select_all, find, clear,
  keyboard, licenses, about, updates, contact, report_bug, search, larger, smaller, full_screen, reconnect,
  disconnect, duplicate, files, files_from_here, edit_host, close_tab, lock,
};

std::string_view menu_title_key(std::uint8_t menu);
std::string_view menu_item_label_key(MenuItem item);
bool menu_item_has_separator(MenuItem item);
// Whether the window can carry the item out now; the others show disabled
// until the issue that brings their page.
bool menu_item_ready(Workspace& ws, MenuItem item);
std::vector<MenuItem> menu_items(const Workspace& ws, std::uint8_t menu);
// The current shortcut of the item's action, as shown; empty for items without one.
std::string menu_item_shortcut(MenuItem item, const ShortcutMap& m, i18n::Language lang);
std::string shortcut_label(ShortcutAction a, const ShortcutMap& m, i18n::Language lang);

}  // namespace korvane::desktop::workspace
