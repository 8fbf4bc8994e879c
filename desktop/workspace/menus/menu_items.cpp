/*
 * Decides from the workspace's state what the menus offer. menu_items() picks which items a menu
 * lists, and menu_item_ready() separately says whether one can be carried out now, so an item can
 * be listed and still be disabled. Labels are text keys looked up by the item's number, and
 * shortcuts are read from the map passed in. Nothing is stored between calls: a caller asks again
 * after the state changes.
 */
#include "desktop/workspace/menus/menu_items.h"

#include <array>

#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

namespace {
// Indexed by the MenuItem value, so the order must follow the enum exactly: lock is value 29 and
// takes the last entry. A new item needs its key at the same place here and a larger array size,
// or the labels after it shift.
constexpr std::array<std::string_view, 30> kLabels = {
    "keyboard.action.new_tab", "keyboard.action.new_local", "menu.file.new_host", "menu.file.import",
    "menu.file.export", "nav.settings", "menu.file.quit", "action.copy", "action.paste",
    "keyboard.action.select_all", "keyboard.action.find", "menu.edit.clear", "keyboard.caption",
    "settings.general.oss_licenses", "menu.help.about", "menu.help.updates", "support.contact",
    "support.report_bug", "hosts.search.global", "menu.view.larger", "menu.view.smaller",
    "keyboard.action.full_screen", "action.reconnect", "terminal.reconnect.disconnect", "menu.session.duplicate",
    "menu.session.files", "menu.session.files_from_here", "menu.session.edit_host", "keyboard.action.close_tab",
    "menu.file.lock"};

// Covers the items whose shortcut comes from the shortcut map. Quit is not among them, as
// menu_item_shortcut() answers for it before asking here.
std::optional<ShortcutAction> item_action(MenuItem i) {
  switch (i) {
    case MenuItem::new_tab: return ShortcutAction::new_tab;
    case MenuItem::new_local: return ShortcutAction::new_local;
    case MenuItem::settings: return ShortcutAction::settings;
    case MenuItem::copy: return ShortcutAction::copy;
    case MenuItem::paste: return ShortcutAction::paste;
    case MenuItem::select_all: return ShortcutAction::select_all;
    case MenuItem::find: return ShortcutAction::find;
    case MenuItem::search: return ShortcutAction::search;
    case MenuItem::full_screen: return ShortcutAction::full_screen;
    case MenuItem::close_tab: return ShortcutAction::close_tab;
    default: return std::nullopt;
  }
}
}  // namespace

std::string_view menu_title_key(std::uint8_t menu) {
  static constexpr std::array<std::string_view, 5> k = {"menu.title.file", "menu.title.edit", "a11y.view",
                                                        "menu.title.session", "menu.title.help"};
  // The remainder keeps any number inside the table: 7 gives entry 2.
  return k[menu % 5];
}

std::string_view menu_item_label_key(MenuItem item) { return kLabels[std::size_t(item) % kLabels.size()]; }

bool menu_item_has_separator(MenuItem item) {
  return item == MenuItem::new_host || item == MenuItem::quit || item == MenuItem::licenses;
}

bool menu_item_ready(Workspace& ws, MenuItem item) {
  using M = MenuItem;
  // Behind the lock screen nothing reads or writes a terminal, a session or
  // the vault: only leaving and the window's own size stay.
  if (ws.locked()) return item == M::quit || item == M::full_screen;
  switch (item) {
    case M::new_tab: case M::new_local: case M::duplicate: case M::quit: case M::full_screen: case M::close_tab:
    case M::find:
      return true;
    // A hook converts to false when the window did not set it, so an item whose hook is absent
    // shows disabled.
    case M::lock: return bool(ws.hooks().lock_now);
    case M::search: return bool(ws.hooks().open_palette);
    case M::new_host: return bool(ws.hooks().edit_host);
    case M::import: return bool(ws.hooks().open_import);
    case M::export_data: return bool(ws.hooks().open_export);
    // The terminal's own actions; paste, select all and clear want a running one.
    case M::copy: case M::larger: case M::smaller: return bool(ws.active_tab());
    case M::paste: case M::select_all: case M::clear: return ws.terminal_control().active_tab_live();
    case M::reconnect: return ws.terminal_control().reconnect_offered();
    case M::disconnect: return ws.terminal_control().active_tab_live();
    case M::edit_host: {
      // Offered while the tab's host is still in the list.
      auto h = ws.terminal_control().active_tab_host();
      return ws.hooks().edit_host && h && ws.host_list_control().find_host(*h);
    }
    case M::files: case M::files_from_here: return bool(ws.hooks().enter_files);
    case M::settings: case M::about: case M::keyboard: return true;
    case M::licenses: case M::contact: case M::report_bug: return bool(ws.hooks().help);
    // The order matters: updates_offered is tested before it is called, as calling an empty
    // std::function throws.
    case M::updates: return ws.hooks().help && ws.hooks().updates_offered && ws.hooks().updates_offered(ws);
    default: return false;
  }
}

std::vector<MenuItem> menu_items(const Workspace& ws, std::uint8_t menu) {
  using M = MenuItem;
  // The index is checked against the number of tabs, not just for being set; menu 3 relies on this
  // when it indexes the tabs below. The const_casts in this function serve only to reach accessors
  // that are not const, and what they return is only read.
  const bool tab = ws.active_tab() && *ws.active_tab() < const_cast<Workspace&>(ws).tabs().size();
  switch (menu) {
    case 0: {
      std::vector<M> v{M::new_tab, M::new_local, M::new_host};
      auto& w = const_cast<Workspace&>(ws);
      // Import and export are left out while a host editor or a dialog is open.
      if (!w.host_editor() && !w.dialog()) v.insert(v.end(), {M::import, M::export_data});
      v.push_back(M::settings);
      // Lock is listed only when there is an open vault that is not locked already.
      if (ws.vault_open() && !ws.locked()) v.push_back(M::lock);
      v.push_back(M::quit);
      return v;
    }
    case 1:
      // An empty list is a normal answer here; the menu bar then focuses no item.
      if (!tab) return {};
      return {M::copy, M::paste, M::select_all, M::find, M::clear};
    case 2:
      if (tab) return {M::search, M::larger, M::smaller, M::full_screen};
      return {M::search, M::full_screen};
    case 3: {
      if (!tab) return {};
      auto& t = const_cast<Workspace&>(ws).tabs()[*ws.active_tab()];
      std::vector<M> v;
      // A local shell has no connection to renew or drop: it is duplicated instead.
      // Reconnect while a recovery waits; Disconnect while the connection stands.
      const auto& layout = ws.terminal_control();
      // A tab without a session id takes the other branch whatever its kind, so it too offers
      // Duplicate. A remote tab can show Reconnect, Disconnect, both or neither, as the two
      // questions are asked independently.
      if (!t.session_id.empty() && t.entry.kind != TabEntry::local_terminal) {
        if (layout.reconnect_offered()) v.push_back(M::reconnect);
        if (layout.active_tab_live()) v.push_back(M::disconnect);
      } else {
        v.push_back(M::duplicate);
      }
      // These three are for tabs of kind terminal, and are added even if they cannot run now;
      // menu_item_ready() then disables them.
      if (t.entry.kind == TabEntry::terminal) v.insert(v.end(), {M::files, M::files_from_here, M::edit_host});
      v.push_back(M::close_tab);
      return v;
    }
    // Takes menu 4 and also any number above it, so an unexpected menu number still yields a list.
    default: {
      std::vector<M> v{M::keyboard};
      // Left out altogether, not disabled, when there is no hook or it says no.
      if (ws.hooks().updates_offered && ws.hooks().updates_offered(ws)) v.push_back(M::updates);
      v.insert(v.end(), {M::contact, M::report_bug, M::licenses, M::about});
      return v;
    }
  }
}

std::string shortcut_label(ShortcutAction a, const ShortcutMap& m, i18n::Language lang) {
  return display_text(current_shortcut(m, a), lang);
}

std::string menu_item_shortcut(MenuItem item, const ShortcutMap& m, i18n::Language lang) {
  // Fixed text that ignores the map, so changing shortcuts does not alter what is shown for Quit.
  if (item == MenuItem::quit)
    return i18n::tr(lang, "terminal.key.ctrl") + " " + i18n::tr(lang, "keyboard.key.shift") + " Q";
  auto a = item_action(item);
  // An item without an action gives an empty string.
  return a ? shortcut_label(*a, m, lang) : std::string();
}

}  // namespace korvane::desktop::workspace
