/*
 * Maps the portable and the device-local settings to flat JSON objects and back. Reading is driven
 * by one table per record, whose rows pair a key with a function that stores the value in its
 * member; read_struct gets the table. Writing is spelled out by hand in the two to_value methods,
 * and both directions share the name arrays for enums. A new setting therefore needs a member, a
 * table row and a line in to_value, with the same key in both places.
 */
#include "vault/records/settings.h"

#include "vault/records/settings_keys.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// In these arrays a name's position is the numeric value of its enumerator in settings.h, since
// read_enum and enum_value cast between the two. "bar" sits at index 1 of kCursor and
// CursorStyle::bar is 1. Reordering only one side still compiles but gives stored names another
// meaning.
constexpr std::array<std::string_view, 2> kHostKey{"ask", "strict"};
constexpr std::array<std::string_view, 3> kCursor{"block", "bar", "underline"};
constexpr std::array<std::string_view, 3> kBell{"off", "visual", "sound"};
constexpr std::array<std::string_view, 3> kOsc52{"ask", "allow", "deny"};
constexpr std::array<std::string_view, 5> kConflict{"ask", "overwrite", "overwrite_if_newer", "skip", "keep_both"};
constexpr std::array<std::string_view, 3> kLanguage{"system", "en", "de"};
constexpr std::array<std::string_view, 3> kAppearance{"dark", "light", "system"};
constexpr std::array<std::string_view, 3> kMuxDiscovery{"always", "reuse", "never"};

// plain_enum turns the name into its index in the array. TRY passes a failure on before the
// assignment, so dst then keeps the value it had.
template <class E, std::size_t N>
Status read_enum(const Value& v, E& dst, const std::array<std::string_view, N>& names) {
  dst = static_cast<E>(TRY(plain_enum(v, names)));
  return ok();
}
// The inverse of read_enum; e must be an enumerator that has a name in the array, as its number is
// used as the index.
template <class E, std::size_t N>
Value enum_value(E e, const std::array<std::string_view, N>& names) {
  return write_plain(static_cast<std::size_t>(e), names);
}

using S = Settings;
// A row marked false may be missing from the stored map, and the member then keeps its initial
// value from settings.h. The type given to uint matches the width of the member it fills. Enum
// rows go through read_enum, the others through put.
constexpr Field<S> kFields[] = {
    {"host_key_policy", false, [](const Value& v, S& s) { return read_enum(v, s.host_key_policy, kHostKey); }},
    {"terminal.scrollback_lines", false, [](const Value& v, S& s) { return put(s.terminal_scrollback_lines, uint<std::uint32_t>(v)); }},
    {"terminal.cursor_style", false, [](const Value& v, S& s) { return read_enum(v, s.terminal_cursor_style, kCursor); }},
    {"terminal.bell", false, [](const Value& v, S& s) { return read_enum(v, s.terminal_bell, kBell); }},
    {"clipboard.osc52", false, [](const Value& v, S& s) { return read_enum(v, s.clipboard_osc52, kOsc52); }},
    {"keys.default_confirm_policy", false, [](const Value& v, S& s) { return put(s.keys_default_confirm_policy, ConfirmPolicy::deserialize(v)); }},
    {"snippets.confirm_multiline", false, [](const Value& v, S& s) { return put(s.snippets_confirm_multiline, boolean(v)); }},
    {"mux.history_lines", false, [](const Value& v, S& s) { return put(s.mux_history_lines, uint<std::uint32_t>(v)); }},
    {"mux.herdr_core", false, [](const Value& v, S& s) { return put(s.mux_herdr_core, boolean(v)); }},
    {"notifications.agent_needs_input", false, [](const Value& v, S& s) { return put(s.notifications_agent_needs_input, boolean(v)); }},
    {"notifications.program", false, [](const Value& v, S& s) { return put(s.notifications_program, boolean(v)); }},
    {"files.show_hidden", false, [](const Value& v, S& s) { return put(s.files_show_hidden, boolean(v)); }},
    {"transfers.max_parallel", false, [](const Value& v, S& s) { return put(s.transfers_max_parallel, uint<std::uint8_t>(v)); }},
    {"transfers.conflict_policy", false, [](const Value& v, S& s) { return read_enum(v, s.transfers_conflict_policy, kConflict); }},
    {"transfers.preserve_mtime", false, [](const Value& v, S& s) { return put(s.transfers_preserve_mtime, boolean(v)); }},
    {"transfers.preserve_mode", false, [](const Value& v, S& s) { return put(s.transfers_preserve_mode, boolean(v)); }},
    {"image.upload_dir", false, [](const Value& v, S& s) { return put(s.image_upload_dir, text(v)); }},
    {"image.retention_days", false, [](const Value& v, S& s) { return put(s.image_retention_days, uint<std::uint16_t>(v)); }},
    {"image.strip_location", false, [](const Value& v, S& s) { return put(s.image_strip_location, boolean(v)); }},
    {"terminal.reopen_shell", false, [](const Value& v, S& s) { return put(s.terminal_reopen_shell, boolean(v)); }},
    {"terminal.close_on_exit", false, [](const Value& v, S& s) { return put(s.terminal_close_on_exit, boolean(v)); }},
};
// The element count in the text is typed by hand and stands for the 21 rows above, so it has to
// change along with the table.
constexpr Struct<S> kSettings{"struct Settings", kFields, "struct Settings with 21 elements", 0};

using L = LocalSettings;
// Two rows accept null through optional: "files.editor_command" and "security.auto_lock_minutes",
// where it means unset. For the minutes that differs from a missing key, which leaves the initial
// 15. The row order is also the order local_settings_keys returns.
constexpr Field<L> kLocalFields[] = {
    {"terminal.font_size", false, [](const Value& v, L& s) { return put(s.terminal_font_size, uint<std::uint8_t>(v)); }},
    {"general.language", false, [](const Value& v, L& s) { return read_enum(v, s.general_language, kLanguage); }},
    {"general.appearance", false, [](const Value& v, L& s) { return read_enum(v, s.general_appearance, kAppearance); }},
    {"files.editor_command", false, [](const Value& v, L& s) { return put(s.files_editor_command, optional(v, text)); }},
    {"general.restore_tabs", false, [](const Value& v, L& s) { return put(s.general_restore_tabs, boolean(v)); }},
    {"security.auto_lock_minutes", false, [](const Value& v, L& s) { return put(s.security_auto_lock_minutes, optional(v, uint<std::uint16_t>)); }},
    {"security.lock_with_screen", false, [](const Value& v, L& s) { return put(s.security_lock_with_screen, boolean(v)); }},
    {"agent.key_ids", false, [](const Value& v, L& s) { return put(s.agent_key_ids, list(v, record_id)); }},
    {"agent.enabled", false, [](const Value& v, L& s) { return put(s.agent_enabled, boolean(v)); }},
    {"terminal.cursor_blink", false, [](const Value& v, L& s) { return put(s.terminal_cursor_blink, boolean(v)); }},
    {"mux.discovery", false, [](const Value& v, L& s) { return read_enum(v, s.mux_discovery, kMuxDiscovery); }},
    {"mux.control_mode", false, [](const Value& v, L& s) { return put(s.mux_control_mode, boolean(v)); }},
};
constexpr Struct<L> kLocal{"struct LocalSettings", kLocalFields, "struct LocalSettings with 12 elements", 0};

// Widens the narrower unsigned members, so numbers enter the tree as 64-bit unsigned whatever the
// member's width.
Value num(std::uint64_t n) { return Value(n); }

}  // namespace

// Writes all 21 keys, defaults included. Nothing ties this list to kFields at compile time: a key
// left out here would read back as its default, and a misspelt one would no longer match its row.
Value Settings::to_value() const {
  Value m = Value::object();
  m["host_key_policy"] = enum_value(host_key_policy, kHostKey);
  m["terminal.scrollback_lines"] = num(terminal_scrollback_lines);
  m["terminal.cursor_style"] = enum_value(terminal_cursor_style, kCursor);
  m["terminal.bell"] = enum_value(terminal_bell, kBell);
  m["clipboard.osc52"] = enum_value(clipboard_osc52, kOsc52);
  m["keys.default_confirm_policy"] = keys_default_confirm_policy.to_value();
  m["snippets.confirm_multiline"] = snippets_confirm_multiline;
  m["mux.history_lines"] = num(mux_history_lines);
  m["mux.herdr_core"] = mux_herdr_core;
  m["notifications.agent_needs_input"] = notifications_agent_needs_input;
  m["notifications.program"] = notifications_program;
  m["files.show_hidden"] = files_show_hidden;
  m["transfers.max_parallel"] = num(transfers_max_parallel);
  m["transfers.conflict_policy"] = enum_value(transfers_conflict_policy, kConflict);
  m["transfers.preserve_mtime"] = transfers_preserve_mtime;
  m["transfers.preserve_mode"] = transfers_preserve_mode;
  m["image.upload_dir"] = image_upload_dir;
  m["image.retention_days"] = num(image_retention_days);
  m["image.strip_location"] = image_strip_location;
  m["terminal.reopen_shell"] = terminal_reopen_shell;
  m["terminal.close_on_exit"] = terminal_close_on_exit;
  return m;
}

Read<Settings> Settings::deserialize(const Value& v) { return read_struct(v, kSettings); }

// Writes nine keys unconditionally and three only when they differ from their default, so a
// default record gives an object with nine keys.
Value LocalSettings::to_value() const {
  Value m = Value::object();
  m["terminal.font_size"] = num(terminal_font_size);
  m["general.language"] = enum_value(general_language, kLanguage);
  m["general.appearance"] = enum_value(general_appearance, kAppearance);
  // Unset is written as an explicit null. Both arms are wrapped in Value because the conditional
  // operator needs one common type.
  m["files.editor_command"] = files_editor_command ? Value(*files_editor_command) : Value(nullptr);
  m["general.restore_tabs"] = general_restore_tabs;
  m["security.auto_lock_minutes"] = security_auto_lock_minutes ? num(*security_auto_lock_minutes) : Value(nullptr);
  m["security.lock_with_screen"] = security_lock_with_screen;
  // The ids keep their order, and an empty list is still written, as [].
  Value ids = Value::array();
  for (const auto& id : agent_key_ids) ids.push_back(id.to_string());
  m["agent.key_ids"] = std::move(ids);
  m["agent.enabled"] = agent_enabled;
  // Written only when on: the stored form of the defaults stays what it was.
  if (terminal_cursor_blink) m["terminal.cursor_blink"] = true;
  // Here and in the next line the condition has to match the initial value in settings.h, because
  // an absent key reads as that value. Control mode starts out true, so only false is ever written
  // for it.
  if (mux_discovery != MuxDiscovery::always) m["mux.discovery"] = enum_value(mux_discovery, kMuxDiscovery);
  if (!mux_control_mode) m["mux.control_mode"] = false;
  return m;
}

Read<LocalSettings> LocalSettings::deserialize(const Value& v) { return read_struct(v, kLocal); }

// Includes the three keys to_value may leave out. Going by the written object alone, a stored
// "mux.discovery" of "never" would look untouched after a change back to always. The views point
// at string literals in the table, so they outlive the returned vector.
std::vector<std::string_view> local_settings_keys() {
  std::vector<std::string_view> out;
  for (const auto& f : kLocalFields) out.push_back(f.name);
  return out;
}

}  // namespace korvane::vault::records
