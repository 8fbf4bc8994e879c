#pragma once
// The user's preferences: portable (Settings, in the vault document) and
// device-local (LocalSettings, in local.bin). Flat maps of dotted keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/records/confirm_policy.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

enum class HostKeyPolicy : std::uint8_t { ask, strict };
enum class CursorStyle : std::uint8_t { block, bar, underline };
enum class BellMode : std::uint8_t { off, visual, sound };
enum class Osc52Policy : std::uint8_t { ask, allow, deny };
enum class TransferConflictPolicy : std::uint8_t { ask, overwrite, overwrite_if_newer, skip, keep_both };
enum class LanguageChoice : std::uint8_t { system, en, de };
enum class Appearance : std::uint8_t { dark, light, system };
// Whether a connect looks for tmux and herdr on the host: every time, only
// when this device knows no earlier result for the host, or never.
enum class MuxDiscovery : std::uint8_t { always, reuse, never };

struct Settings {
  HostKeyPolicy host_key_policy = HostKeyPolicy::ask;
  std::uint32_t terminal_scrollback_lines = 10000;
  CursorStyle terminal_cursor_style = CursorStyle::block;
  BellMode terminal_bell = BellMode::visual;
  Osc52Policy clipboard_osc52 = Osc52Policy::ask;
  ConfirmPolicy keys_default_confirm_policy = ConfirmPolicy::every_use();
  bool snippets_confirm_multiline = true;
  std::uint32_t mux_history_lines = 2000;
  bool mux_herdr_core = false;
  bool notifications_agent_needs_input = true;
  bool notifications_program = true;
  bool files_show_hidden = false;
  std::uint8_t transfers_max_parallel = 2;
  TransferConflictPolicy transfers_conflict_policy = TransferConflictPolicy::ask;
  bool transfers_preserve_mtime = true;
  bool transfers_preserve_mode = true;
  std::string image_upload_dir = "~/.cache/korvane/images";
  std::uint16_t image_retention_days = 7;
  bool image_strip_location = true;
  bool terminal_reopen_shell = true;
  bool terminal_close_on_exit = true;

  bool operator==(const Settings&) const = default;
  Value to_value() const;
  static Read<Settings> deserialize(const Value& v);
};

struct LocalSettings {
  std::uint8_t terminal_font_size = 13;
  bool terminal_cursor_blink = false;
  LanguageChoice general_language = LanguageChoice::system;
  Appearance general_appearance = Appearance::dark;
  std::optional<std::string> files_editor_command;
  bool general_restore_tabs = true;
  std::optional<std::uint16_t> security_auto_lock_minutes = 15;  // unset: never lock
  bool security_lock_with_screen = false;
  std::vector<RecordId> agent_key_ids;
  bool agent_enabled = false;
  MuxDiscovery mux_discovery = MuxDiscovery::always;
  bool mux_control_mode = true;  // off: tmux sessions attach in an ordinary terminal

  bool operator==(const LocalSettings&) const = default;
  Value to_value() const;
  static Read<LocalSettings> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
