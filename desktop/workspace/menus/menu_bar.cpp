/*
 * Holds which menu is open and which item has the keys, and turns item numbers into calls on the
 * workspace, its terminal control and its hooks. toggle() and open_menu() remember the focus from
 * before the bar opened, and close() gives it back. key() moves through the items by calling
 * open_menu() again with a new position, while Enter and clicks go through click_item() to
 * run_item(). Items are built anew from the workspace's state on each call, so positions hold only
 * for the list they were computed from.
 */
#include "desktop/workspace/menus/menu_bar.h"

#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/menus/menu_items.h"

namespace korvane::desktop::workspace {

MenuBar::MenuBar(Workspace& ws) : ws_(ws) {
  connect(&ws, &Workspace::changed, this, &MenuBar::changed);
}

// Without a valid active tab menus 1 and 3 have no items, so they are left out; the numbers stay
// the same, which is why key() has to search for its place in this list.
std::vector<std::uint8_t> MenuBar::visible_menus() const {
  const auto a = ws_.active_tab();
  if (a && *a < ws_.tabs().size()) return {0, 1, 2, 3, 4};
  return {0, 2, 4};
}

void MenuBar::toggle() {
  if (open_) return close();
  if (terminal_keeps_keys_) return;
  open_ = true;
  // Read before open_menu() moves the focus onto an item. Position 1 then puts the keys on the
  // second item of menu 0.
  focus_before_ = ws_.focused();
  open_menu(0, 1);
}

void MenuBar::close() {
  open_ = false;
  focus_ = -1;
  // A terminal had the keys: the active tab's gets them back (by name alone
  // it could be another pane's or split member's terminal).
  if (auto back = std::exchange(focus_before_, std::nullopt); back && *back != "terminal") ws_.focus(*back);
  else ws_.focus_active_terminal();
  ws_.notify();
}

void MenuBar::open_menu(int menu, int position) {
  if (!open_) {
    open_ = true;
    // Set only when empty: moving from one menu to the next calls this again, and by then the
    // focus is on a menu item, not where it has to return.
    if (!focus_before_) focus_before_ = ws_.focused();
  }
  open_menu_ = std::clamp(menu, 0, 4);
  const auto items = menu_items(ws_, std::uint8_t(open_menu_));
  // The position is held within the list: 9 in a menu of five items gives 4, and -1 gives 0. An
  // empty menu gives -1, and then the focus is not moved.
  focus_ = items.empty() ? -1 : std::min(std::max(position, 0), int(items.size()) - 1);
  if (focus_ >= 0) ws_.focus(std::string(menu_item_label_key(items[focus_])));
  ws_.notify();
}

void MenuBar::click_item(int item) {
  // Closing comes first because it hands the focus back; an item that opens a page or the find bar
  // can then move the focus without close() undoing it.
  close();
  run_item(item);
}

void MenuBar::run_item(int item) {
  // Checked again here, since the state may have changed after the items were drawn. It also
  // guards the hooks below that are called without a test of their own, such as help, edit_host
  // and open_import.
  if (!menu_item_ready(ws_, MenuItem(item))) return;
  auto& hooks = ws_.hooks();
  auto& tabs = ws_.terminal_control();
  switch (MenuItem(item)) {
    case MenuItem::new_tab: ws_.new_tab(); break;
    case MenuItem::new_local: case MenuItem::duplicate: ws_.new_local_shell(); break;
    case MenuItem::find: tabs.open_find(); break;
    case MenuItem::settings: case MenuItem::about: ws_.open_settings(0); break;
    case MenuItem::keyboard: ws_.open_settings(2); break;  // the keyboard section
    case MenuItem::licenses: case MenuItem::updates: case MenuItem::contact: case MenuItem::report_bug:
      hooks.help(ws_, menu_item_label_key(MenuItem(item)));
      break;
    case MenuItem::quit: ws_.request_quit(); break;
    case MenuItem::lock: ws_.lock_with_draft_guard(); break;
    case MenuItem::files: ws_.show_files(false); break;
    case MenuItem::files_from_here: ws_.show_files(true); break;
    case MenuItem::search:
      if (hooks.open_palette) hooks.open_palette(ws_);
      break;
    case MenuItem::full_screen:
      full_screen_ = !full_screen_;
      if (hooks.full_screen) hooks.full_screen(ws_, full_screen_);
      break;
    case MenuItem::new_host: hooks.edit_host(ws_, std::nullopt); break;
    case MenuItem::import: hooks.open_import(ws_); break;
    case MenuItem::export_data: hooks.open_export(ws_); break;
    case MenuItem::edit_host:
      if (auto h = tabs.active_tab_host()) {
        // The session id is copied before the hook runs, so the way back names this tab even if
        // the hook changes which one is active.
        const auto session = ws_.tabs()[*ws_.active_tab()].session_id;
        hooks.edit_host(ws_, h->to_string());
        // Leaving the editor comes back to the tab it was opened from.
        if (ws_.host_editor()) ws_.host_editor()->return_to = ReturnTo{ReturnTo::tab, session};
      }
      break;
    case MenuItem::copy: tabs.terminal_action("copy"); break;
    case MenuItem::paste: tabs.terminal_action("paste"); break;
    case MenuItem::select_all: tabs.terminal_action("select_all"); break;
    case MenuItem::clear: tabs.terminal_action("clear"); break;
    case MenuItem::larger: tabs.terminal_action("larger"); break;
    case MenuItem::smaller: tabs.terminal_action("smaller"); break;
    case MenuItem::reconnect: tabs.reconnect(); break;
    case MenuItem::disconnect: tabs.ask_disconnect(); break;
    case MenuItem::close_tab:
      // Through the close check: the session ends with the tab, a live one asks first.
      if (const auto a = ws_.active_tab(); a && *a < ws_.tabs().size())
        tabs.ask_close_tab(QString::number(ws_.tabs()[*a].tab_key));
      break;
    default: break;  // the pages of later issues take the rest
  }
  ws_.notify();
}

bool MenuBar::key(const std::string& key, bool ctrl, bool alt, bool shift, bool super_key) {
  // Returning false leaves the key to the caller. Shift is accepted with Tab alone, where it
  // reverses the direction.
  if (!open_ || ctrl || alt || super_key) return false;
  if (shift && key != "tab") return false;
  if (key == "escape") {
    close();
    return true;
  }
  const auto items = menu_items(ws_, std::uint8_t(open_menu_));
  const int n = int(items.size());
  // With no item focused, movement counts from the first, so Down goes to the second.
  const int cur = focus_ < 0 ? 0 : focus_;
  auto menus = visible_menus();
  auto at = int(std::find(menus.begin(), menus.end(), std::uint8_t(open_menu_)) - menus.begin());
  // The open menu can drop out of the visible ones when its tab goes away; Left and Right then
  // start from the first menu.
  if (at >= int(menus.size())) at = 0;
  const int m = int(menus.size());
  // Both directions wrap: with five items, Down from 4 gives 5 % 5 = 0, and Up from 0 gives (0 + 5
  // - 1) % 5 = 4. Left and Right wrap over the visible menus in the same way, so with menus 0, 2
  // and 4, Left from 0 opens menu 4.
  if ((key == "down" || key == "tab") && !shift) open_menu(open_menu_, n ? (cur + 1) % n : 0);
  else if (key == "up" || (key == "tab" && shift)) open_menu(open_menu_, n ? (cur + n - 1) % n : 0);
  else if (key == "home") open_menu(open_menu_, 0);
  else if (key == "end") open_menu(open_menu_, n - 1);
  else if (key == "left") open_menu(menus[(at + m - 1) % m], 0);
  else if (key == "right") open_menu(menus[(at + 1) % m], 0);
  else if (key == "enter" || key == "return" || key == "space") {
    // In an empty menu Enter does nothing, yet still counts as used.
    if (n) click_item(int(items[cur]));
  } else return false;
  return true;
}

QVariantList MenuBar::menus_q() const {
  QVariantList out;
  for (auto m : visible_menus()) {
    QVariantMap e;
    e[QStringLiteral("index")] = int(m);
    e[QStringLiteral("title")] = QString::fromStdString(i18n::tr(ws_.language(), menu_title_key(m)));
    out.push_back(e);
  }
  return out;
}

QVariantList MenuBar::items_q() const {
  QVariantList out;
  if (!open_) return out;
  const auto lang = ws_.language();
  for (auto it : menu_items(ws_, std::uint8_t(open_menu_))) {
    const auto key = menu_item_label_key(it);
    QVariantMap e;
    e[QStringLiteral("id")] = int(it);
    e[QStringLiteral("key")] = QString::fromUtf8(key.data(), qsizetype(key.size()));
    e[QStringLiteral("label")] = QString::fromStdString(i18n::tr(lang, key));
    e[QStringLiteral("shortcut")] = QString::fromStdString(menu_item_shortcut(it, ws_.shortcuts(), lang));
    e[QStringLiteral("separator")] = menu_item_has_separator(it);
    // The same test that run_item() makes, so an item shown disabled does not run either.
    e[QStringLiteral("enabled")] = menu_item_ready(ws_, it);
    out.push_back(e);
  }
  return out;
}

}  // namespace korvane::desktop::workspace
