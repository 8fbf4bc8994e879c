#pragma once
// Navigation between the pages, under the unsaved-draft guard.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/frame/shortcuts.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class Navigation : public virtual WindowBase {
public:
  virtual bool has_unsaved_draft() const = 0;
  // Runs a move through the guard; false when the guard held it back.
  virtual bool guarded(Continuation move) = 0;
  virtual void show_hosts() = 0;
  virtual void show_keys() = 0;
  virtual bool keys_page_shown() const = 0;
  virtual void show_files(bool from_here = false) = 0;
  virtual void show_known_hosts() = 0;
  // The Sessions page (its model keeps the page's own state).
  virtual void show_sessions() = 0;
  virtual bool sessions_shown() const = 0;
  virtual void open_host_page(const std::string& host_id) = 0;
  virtual const std::optional<std::string>& current_host_page() const = 0;
  virtual void close_host_editor() = 0;
  virtual void clear_page_state() = 0;
  virtual void open_settings(int section) = 0;
  virtual void select_settings_section(int section) = 0;
  virtual void close_settings() = 0;
  // Another page takes the window (an editor, the import, a host's page): the
  // settings go without handing the keys to a terminal; that page takes them.
  virtual void leave_settings() = 0;
  virtual std::uint8_t settings_section() const = 0;
  virtual void lock_with_draft_guard() = 0;
  virtual void new_local_shell() = 0;
  // The host editor: on a new host (none) or on the host with that id; false
  // where nothing opens editors.
  virtual bool edit_host(std::optional<std::string> id) = 0;
  virtual const ShortcutMap& shortcuts() const = 0;
  virtual void quit() = 0;
  // The open editors, as navigation sees them; the editor pages fill them.
  virtual std::optional<DraftEditor>& host_editor() = 0;
  virtual std::optional<DraftEditor>& group_editor() = 0;
  virtual std::optional<DraftEditor>& snippet_editor() = 0;
  virtual std::optional<DraftEditor>& tunnel_editor() = 0;
  virtual std::optional<DraftEditor>& new_key_form() = 0;
  // The pages that stand in front of the others while they run.
  virtual void set_export_page(bool open, bool confirmation = false) = 0;
  virtual void set_import_page(bool open) = 0;
  virtual void set_erase(bool running, bool result) = 0;
  virtual void set_onboarding(bool shown) = 0;
  virtual bool onboarding_shown() const = 0;
  // Another page or question takes the window, the menu goes.
  virtual bool menu_open() const = 0;
  virtual void close_menu_bar() = 0;
  virtual bool palette_open() const = 0;
  virtual void set_palette_open(bool open, std::optional<std::string> focus_before = std::nullopt) = 0;

protected:
  ~Navigation() = default;
};

}  // namespace korvane::desktop::workspace
