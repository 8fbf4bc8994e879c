#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

#include <QVariantMap>

#include <algorithm>

#include "desktop/workspace/frame/menu_bar.h"

namespace korvane::desktop::workspace {
// The workspace's menu bar and its keys: shortcuts, dialog keys, menu keys.
// ---------------------------------------------------------------- menu bar

std::vector<std::uint8_t> Workspace::visible_menus() const {
  if (active_tab_ && *active_tab_ < tabs_.size()) return {0, 1, 2, 3, 4};
  return {0, 2, 4};
}

void Workspace::toggle_menu_bar() {
  if (menu_open_) return close_menu_bar();
  if (terminal_keeps_keys_) return;
  menu_open_ = true;
  focus_before_menu_ = focused();
  open_menu(0, 1);
}

void Workspace::close_menu_bar() {
  menu_open_ = false;
  menu_focus_ = -1;
  if (auto back = std::exchange(focus_before_menu_, std::nullopt)) focus(*back);
  else focus_active_terminal();
  notify();
}

void Workspace::open_menu(int menu, int position) {
  if (!menu_open_) {
    menu_open_ = true;
    if (!focus_before_menu_) focus_before_menu_ = focused();
  }
  open_menu_ = std::clamp(menu, 0, 4);
  const auto items = menu_items(*this, std::uint8_t(open_menu_));
  menu_focus_ = items.empty() ? -1 : std::min(std::max(position, 0), int(items.size()) - 1);
  if (menu_focus_ >= 0) focus(std::string(menu_item_label_key(items[menu_focus_])));
  notify();
}

void Workspace::click_menu_item(int item) {
  close_menu_bar();
  run_menu_item(item);
}

void Workspace::run_menu_item(int item) {
  if (!menu_item_ready(*this, MenuItem(item))) return;
  switch (MenuItem(item)) {
    case MenuItem::new_tab: case MenuItem::new_local: case MenuItem::duplicate: new_local_shell(); break;
    case MenuItem::find: terminals().open_find(); break;
    case MenuItem::settings: case MenuItem::about: open_settings(0); break;
    case MenuItem::quit: request_quit(); break;
    case MenuItem::lock: lock_with_draft_guard(); break;
    case MenuItem::files: show_files(false); break;
    case MenuItem::files_from_here: show_files(true); break;
    case MenuItem::search:
      if (hooks_.open_palette) hooks_.open_palette(*this);
      break;
    case MenuItem::full_screen:
      full_screen_ = !full_screen_;
      if (hooks_.full_screen) hooks_.full_screen(*this, full_screen_);
      break;
    case MenuItem::new_host: hooks_.edit_host(*this, std::nullopt); break;
    case MenuItem::edit_host:
      if (auto h = terminals().active_tab_host()) {
        const auto session = tabs_[*active_tab_].session_id;
        hooks_.edit_host(*this, h->to_string());
        // Leaving the editor comes back to the tab it was opened from.
        if (host_editor_) host_editor_->return_to = ReturnTo{ReturnTo::tab, session};
      }
      break;
    case MenuItem::copy: terminals().terminal_action("copy"); break;
    case MenuItem::paste: terminals().terminal_action("paste"); break;
    case MenuItem::select_all: terminals().terminal_action("select_all"); break;
    case MenuItem::clear: terminals().terminal_action("clear"); break;
    case MenuItem::larger: terminals().terminal_action("larger"); break;
    case MenuItem::smaller: terminals().terminal_action("smaller"); break;
    case MenuItem::reconnect: terminals().retry_recovery(); break;
    case MenuItem::disconnect: terminals().ask_disconnect(); break;
    case MenuItem::close_tab:
      // Through the close check: the session ends with the tab, a live one asks first.
      if (active_tab_ && *active_tab_ < tabs_.size())
        terminals().ask_close_tab(QString::number(tabs_[*active_tab_].tab_key));
      break;
    default: break;  // the pages of later issues take the rest
  }
  notify();
}

bool Workspace::menu_key(const std::string& key, bool ctrl, bool alt, bool shift, bool super_key) {
  if (!menu_open_ || ctrl || alt || super_key) return false;
  if (shift && key != "tab") return false;
  if (key == "escape") {
    close_menu_bar();
    return true;
  }
  const auto items = menu_items(*this, std::uint8_t(open_menu_));
  const int n = int(items.size());
  const int cur = menu_focus_ < 0 ? 0 : menu_focus_;
  auto menus = visible_menus();
  auto at = int(std::find(menus.begin(), menus.end(), std::uint8_t(open_menu_)) - menus.begin());
  if (at >= int(menus.size())) at = 0;
  const int m = int(menus.size());
  if ((key == "down" || key == "tab") && !shift) open_menu(open_menu_, n ? (cur + 1) % n : 0);
  else if (key == "up" || (key == "tab" && shift)) open_menu(open_menu_, n ? (cur + n - 1) % n : 0);
  else if (key == "home") open_menu(open_menu_, 0);
  else if (key == "end") open_menu(open_menu_, n - 1);
  else if (key == "left") open_menu(menus[(at + m - 1) % m], 0);
  else if (key == "right") open_menu(menus[(at + 1) % m], 0);
  else if (key == "enter" || key == "return" || key == "space") {
    if (n) click_menu_item(int(items[cur]));
  } else return false;
  return true;
}

QVariantList Workspace::menus_q() const {
  QVariantList out;
  for (auto m : visible_menus()) {
    QVariantMap e;
    e[QStringLiteral("index")] = int(m);
    e[QStringLiteral("title")] = QString::fromStdString(i18n::tr(language_, menu_title_key(m)));
    out.push_back(e);
  }
  return out;
}

QVariantList Workspace::menu_items_q() const {
  QVariantList out;
  if (!menu_open_) return out;
  for (auto it : menu_items(*this, std::uint8_t(open_menu_))) {
    QVariantMap e;
    e[QStringLiteral("id")] = int(it);
    e[QStringLiteral("key")] = QString::fromUtf8(menu_item_label_key(it).data(), qsizetype(menu_item_label_key(it).size()));
    e[QStringLiteral("label")] = QString::fromStdString(i18n::tr(language_, menu_item_label_key(it)));
    e[QStringLiteral("shortcut")] = QString::fromStdString(menu_item_shortcut(it, shortcuts_, language_));
    e[QStringLiteral("separator")] = menu_item_has_separator(it);
    e[QStringLiteral("enabled")] = menu_item_ready(const_cast<Workspace&>(*this), it);
    out.push_back(e);
  }
  return out;
}

// ---------------------------------------------------------------- keyboard

void Workspace::set_shortcuts(ShortcutMap m) {
  shortcuts_ = std::move(m);
  notify();
}

bool Workspace::handle_shortcut_key(const Shortcut& pressed) {
  // Ctrl+Shift+Q and the panel keys are fixed; the rest come from the table.
  if (pressed.ctrl_shift && !pressed.super_key && pressed.key == "q") {
    request_quit();
    return true;
  }
  // The panel keys move between split members; outside a split they stay the program's.
  if (pressed.ctrl_shift && !pressed.super_key) {
    if (pressed.key == "up" || pressed.key == "left") return terminals().move_panel(false);
    if (pressed.key == "down" || pressed.key == "right") return terminals().move_panel(true);
  }
  auto a = action_for_keystroke(shortcuts_, pressed);
  if (!a) return false;
  // Copy, paste and select all belong to the terminal view.
  if (*a == ShortcutAction::copy || *a == ShortcutAction::paste || *a == ShortcutAction::select_all) return false;
  last_action_ = a;
  switch (*a) {
    // Without its view (no core) the palette's keys change nothing: an unseen
    // palette would hold the keyboard.
    case ShortcutAction::search:
      if (hooks_.open_palette) hooks_.open_palette(*this);
      break;
    case ShortcutAction::menu: toggle_menu_bar(); break;
    case ShortcutAction::settings: open_settings(0); break;
    case ShortcutAction::full_screen: run_menu_item(int(MenuItem::full_screen)); break;
    case ShortcutAction::new_tab: case ShortcutAction::new_local: new_local_shell(); break;
    case ShortcutAction::close_tab: run_menu_item(int(MenuItem::close_tab)); break;
    // The tab ring: tabs in display order, then the session rows.
    case ShortcutAction::next_tab: return terminals().cycle_tab(true);
    case ShortcutAction::previous_tab: return terminals().cycle_tab(false);
    case ShortcutAction::find: return terminals().open_find();
    default: break;
  }
  return true;
}

bool Workspace::handle_dialog_key(const std::string& key) {
  if (key == "escape") {
    if (current_host_page_ && host_editor_ && (!dialog_ || (dialog_->kind == DialogKind::Ordinary && !dialog_->busy))) {
      close_host_editor();
      return true;
    }
    if (dialog_) {
      if (dialog_->kind == DialogKind::UnsavedDraft) answer_draft_dialog(0);
      else dismiss_dialog();
      return true;
    }
    // On a settings page Escape leaves the settings, unless the page closes
    // something of its own first; under a wait it does nothing.
    if (settings_section_ != kNoSettings && !export_page_) {
      if (wait_count_ != 0) return true;
      if (!(hooks_.settings_escape && hooks_.settings_escape(*this))) close_settings();
      return true;
    }
    // The import review closes as its Cancel does; under a wait it stays.
    if (import_page_ && !export_page_ && hooks_.import_escape) {
      if (wait_count_ == 0) hooks_.import_escape(*this);
      return true;
    }
  }
  return false;
}

bool Workspace::key_pressed(int qt_key, int modifiers, quint32 native_scan_code, const QString&) {
  note_activity();
  // The erase overlay owns the window: no shortcut runs, its button takes the keys.
  if (erase_running_ || erase_result_) return false;
  const auto mods = Qt::KeyboardModifiers(modifiers);
  std::optional<std::string> name;
  if (native_scan_code) name = level0_key_name(session_keymap(), native_scan_code);
  if (!name) name = qt_key_name(qt_key);
  // Recording a shortcut: every keystroke is the recorder's (a key without a
  // name, such as a modifier alone, is ignored).
  if (shortcut_capture_ && hooks_.record_shortcut && !wait_applies() && !dialog_) {
    if (!name) return true;
    return hooks_.record_shortcut(*this, *name, mods & Qt::ControlModifier, mods & Qt::AltModifier,
                                  mods & Qt::ShiftModifier, mods & Qt::MetaModifier);
  }
  if (!name) return wait_applies();
  if (menu_key(*name, mods & Qt::ControlModifier, mods & Qt::AltModifier, mods & Qt::ShiftModifier,
               mods & Qt::MetaModifier))
    return true;
  if (wait_applies()) return true;  // swallowed, but counted as activity
  auto s = shortcut_from_keystroke(*name, mods & Qt::ControlModifier, mods & Qt::AltModifier,
                                   mods & Qt::ShiftModifier, mods & Qt::MetaModifier);
  return s && handle_shortcut_key(*s);
}

bool Workspace::key_released() { return wait_applies(); }

bool Workspace::key_bubble(int qt_key, int) {
  if (erase_running_ || erase_result_) return false;
  auto name = qt_key_name(qt_key);
  return name && handle_dialog_key(*name);
}

}  // namespace korvane::desktop::workspace
