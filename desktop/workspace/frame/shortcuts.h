#pragma once
// The thirteen rebindable actions, their defaults, how a keystroke becomes a
// shortcut and finds its action, the conflict rule, and "shortcuts.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/coded_error.h"
#include "desktop/i18n/text.h"

struct xkb_keymap;

namespace korvane::desktop::workspace {

enum class ShortcutAction : std::uint8_t {
  search, menu, settings, full_screen, new_tab, new_local, close_tab, next_tab, previous_tab, copy, paste, find,
  select_all,
};
inline constexpr int kActionCount = 13;

struct Shortcut {
  std::string key;  // lower case: "k", "pagedown", "f11"
  bool ctrl_shift = false;
  bool super_key = false;
  bool operator==(const Shortcut&) const = default;
};

using ShortcutMap = std::map<ShortcutAction, Shortcut>;
using NameMap = std::map<std::string, std::string>;

std::string_view action_name(ShortcutAction a);
std::string_view action_label_key(ShortcutAction a);
Shortcut default_shortcut(ShortcutAction a);
Shortcut current_shortcut(const ShortcutMap& m, ShortcutAction a);
void set_shortcut(ShortcutMap& m, ShortcutAction a, Shortcut s);
// The label key of the reserved combination or of the first other action that uses s.
std::optional<std::string_view> conflicting_action(const ShortcutMap& m, ShortcutAction editing, const Shortcut& s);

// A keystroke (key name and modifiers) as a shortcut: Ctrl and Shift together,
// Super, or F11 alone; anything else is no shortcut.
std::optional<Shortcut> shortcut_from_keystroke(std::string_view key, bool ctrl, bool alt, bool shift, bool super_key);
std::optional<ShortcutAction> action_for_keystroke(const ShortcutMap& m, const Shortcut& pressed);

// The key name of a hardware key code at shift level 0 of the first layout
// (Ctrl+Shift+1 is "1", not "!"); nothing when the keymap has no symbol there.
std::optional<std::string> level0_key_name(xkb_keymap* keymap, std::uint32_t keycode);
// The process's keymap for reading key codes (US layout rules of the session);
// null when xkbcommon cannot compile one.
xkb_keymap* session_keymap();
// A Qt key code as a key name, for events without a hardware code.
std::optional<std::string> qt_key_name(int qt_key);

std::string storage_text(const Shortcut& s);
std::optional<Shortcut> parse_storage_text(std::string_view text);
std::string display_text(const Shortcut& s, i18n::Language lang);

NameMap to_name_map(const ShortcutMap& m);
// Applies a loaded map in action order: unparsable and conflicting entries are dropped.
ShortcutMap apply_loaded(const NameMap& m);

// "shortcuts.json" in data_dir: the empty map for anything missing or wrong.
NameMap load_shortcuts_file(const std::filesystem::path& data_dir);
// Writes compact JSON atomically (unique temporary sibling, fsync, rename,
// directory fsync), creating data_dir with mode 0700; an empty map deletes the file.
Result<void> save_shortcuts_file(const std::filesystem::path& data_dir, const NameMap& m);
// The compact JSON text of a valid map.
std::string shortcuts_json(const NameMap& m);
std::optional<NameMap> parse_shortcuts_json(std::string_view text);

}  // namespace korvane::desktop::workspace
