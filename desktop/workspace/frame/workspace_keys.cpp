#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/frame/terminal_control.h"

#include <QVariantMap>

#include <algorithm>

#include "desktop/workspace/menus/menu_bar.h"
#include "desktop/workspace/menus/menu_items.h"

namespace korvane::desktop::workspace {
// The workspace's keys: shortcuts, dialog keys, and the open menu's keys first.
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
  // The arrows move between split members; outside a split they stay the
  // program's. Behind the lock nothing moves.
  if (pressed.ctrl_shift && !pressed.super_key && !locked_) {
    if (pressed.key == "up" || pressed.key == "left") return terminal_control().move_panel(false);
    if (pressed.key == "down" || pressed.key == "right") return terminal_control().move_panel(true);
  }
  auto a = action_for_keystroke(shortcuts_, pressed);
  if (!a) return false;
  // Behind the lock screen only the menu and full screen answer; the rest
  // (the terminal's own keys too) are swallowed here.
  if (locked_ && *a != ShortcutAction::menu && *a != ShortcutAction::full_screen) return true;
  // Copy, paste and select all act on the terminal that holds the keys;
  // elsewhere (a field) the keystroke goes on.
  if (*a == ShortcutAction::copy || *a == ShortcutAction::paste || *a == ShortcutAction::select_all) {
    if (!hooks_.terminal_shortcut || !hooks_.terminal_shortcut(*this, action_name(*a))) return false;
    last_action_ = a;
    return true;
  }
  last_action_ = a;
  switch (*a) {
    // Without its view (no core) the palette's keys change nothing: an unseen
    // palette would hold the keyboard.
    case ShortcutAction::search:
      if (hooks_.open_palette) hooks_.open_palette(*this);
      break;
    case ShortcutAction::menu:
      // An open bar still closes by it; otherwise a terminal that keeps the
      // key sends it on to its program.
      menu_bar_->set_terminal_keeps_keys(!locked_ && !menu_bar_->is_open() && hooks_.terminal_keeps_keys &&
                                         hooks_.terminal_keeps_keys(*this));
      if (!menu_bar_->is_open() && menu_bar_->terminal_keeps_keys()) return false;
      menu_bar_->toggle();
      break;
    case ShortcutAction::settings: open_settings(0); break;
    case ShortcutAction::full_screen: menu_bar_->run_item(int(MenuItem::full_screen)); break;
    case ShortcutAction::new_tab: new_tab(); break;
    case ShortcutAction::new_local: new_local_shell(); break;
    case ShortcutAction::close_tab: menu_bar_->run_item(int(MenuItem::close_tab)); break;
    // The tab ring: tabs in display order, then the session rows.
    case ShortcutAction::next_tab: return terminal_control().cycle_tab(true);
    case ShortcutAction::previous_tab: return terminal_control().cycle_tab(false);
    case ShortcutAction::find: return terminal_control().open_find();
    default: break;
  }
  return true;
}

bool Workspace::handle_dialog_key(const std::string& key) {
  if (key == "escape") {
    // A saved host's page yields to an ordinary dialog that is not busy; a new
    // host's editor has no page behind it, so any dialog answers first.
    const bool editor_leaves = current_host_page_
                                   ? !dialog_ || (dialog_->kind == DialogKind::Ordinary && !dialog_->busy)
                                   : !dialog_ && wait_count_ == 0 && host_editor_ && !host_editor_->busy;
    if (host_editor_ && editor_leaves) {
      close_host_editor();
      return true;
    }
    if (dialog_) {
      if (dialog_->kind == DialogKind::UnsavedDraft) answer_draft_dialog(0);
      else dismiss_dialog();
      return true;
    }
    // On a settings page Escape leaves the settings, unless the page closes
    // something of its own first; under a wait it does nothing, but the export
    // run's safety question, shown over its wait, takes it as its Cancel.
    if (settings_section_ != kNoSettings && export_page_ && export_confirmation_) {
      if (hooks_.settings_escape) hooks_.settings_escape(*this);
      return true;
    }
    if (settings_section_ != kNoSettings && !export_page_) {
      if (wait_count_ != 0) return true;
      if (!(hooks_.settings_escape && hooks_.settings_escape(*this))) close_settings();
      return true;
    }
    // The groups page: its parent list closes first, then the page, as its
    // "back-to-hosts" does (edits ask first); under a wait it stays.
    if (settings_section_ == kNoSettings && group_editor_ && layout().content() == QStringLiteral("group-editor")) {
      if (wait_count_ != 0) return true;
      if (hooks_.group_escape && hooks_.group_escape(*this)) focus("choose-parent-group");
      else show_hosts();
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
  // Recording a shortcut: the recorder sees every keystroke first; a key
  // without a name is no shortcut and goes on.
  if (hooks_.recording_shortcut && hooks_.record_shortcut && !wait_applies() && !dialog_ &&
      hooks_.recording_shortcut(*this)) {
    if (!name) return false;
    return hooks_.record_shortcut(*this, *name, mods & Qt::ControlModifier, mods & Qt::AltModifier,
                                  mods & Qt::ShiftModifier, mods & Qt::MetaModifier);
  }
  if (!name) return wait_applies();
  if (menu_bar_->key(*name, mods & Qt::ControlModifier, mods & Qt::AltModifier, mods & Qt::ShiftModifier,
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
