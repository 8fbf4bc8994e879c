/*
 * Maps key presses to the window's actions and keeps the user's overrides of the default keys.
 * set_shortcut stores only what differs from a default, and current_shortcut falls back to the
 * default for the rest, so lookups and conflict checks go through it. A press passes
 * shortcut_from_keystroke and is then matched by action_for_keystroke. For the file the map
 * becomes action names with storage texts and then JSON; loading runs the other way, and
 * apply_loaded drops what does not parse or collides.
 */
#include "desktop/workspace/frame/shortcuts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <QString>
#include <Qt>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/input_checks.h"
#include "common/unique_fd.h"

namespace korvane::desktop::workspace {

namespace {
struct ActionRow {
  std::string_view name, label, key;
};
// Rows are indexed by the action's enum value, so both orders must match. The names are also the
// keys in the saved file: renaming one makes its saved override unknown.
constexpr std::array<ActionRow, kActionCount> kActions = {{
    {"search", "hosts.search.global", "k"},
    {"menu", "keyboard.action.menu", "m"},
    {"settings", "nav.settings", "s"},
    {"full_screen", "keyboard.action.full_screen", "f11"},
    {"new_tab", "keyboard.action.new_tab", "t"},
    {"new_local", "keyboard.action.new_local", "l"},
    {"close_tab", "keyboard.action.close_tab", "w"},
    {"next_tab", "keyboard.action.next_tab", "pagedown"},
    {"previous_tab", "keyboard.action.prev_tab", "pageup"},
    {"copy", "action.copy", "c"},
    {"paste", "action.paste", "v"},
    {"find", "keyboard.action.find", "f"},
    {"select_all", "keyboard.action.select_all", "a"},
}};

ShortcutAction action_at(int i) { return ShortcutAction(i); }
}  // namespace

std::string_view action_name(ShortcutAction a) { return kActions[std::size_t(a)].name; }
std::string_view action_label_key(ShortcutAction a) { return kActions[std::size_t(a)].label; }

Shortcut default_shortcut(ShortcutAction a) {
  // The one default without modifiers; the other actions take ctrl and shift with their row's key,
  // so copy is ctrl-shift-c.
  if (a == ShortcutAction::full_screen) return {"f11", false, false};
  return {std::string(kActions[std::size_t(a)].key), true, false};
}

Shortcut current_shortcut(const ShortcutMap& m, ShortcutAction a) {
  auto it = m.find(a);
  return it != m.end() ? it->second : default_shortcut(a);
}

void set_shortcut(ShortcutMap& m, ShortcutAction a, Shortcut s) {
  // Going back to the default removes the entry, so a map with no changes is empty and saving it
  // deletes the file.
  if (s == default_shortcut(a)) m.erase(a);
  else m[a] = std::move(s);
}

std::optional<std::string_view> conflicting_action(const ShortcutMap& m, ShortcutAction editing, const Shortcut& s) {
  // These keys are taken only with plain ctrl and shift: ctrl-shift-q is refused,
  // ctrl-shift-super-q goes on to the comparison below.
  if (s.ctrl_shift && !s.super_key) {
    if (s.key == "q") return "menu.file.quit";
    // The panel keys move between a split's members; no action takes them.
    if (s.key == "up" || s.key == "left") return "keyboard.action.prev_panel";
    if (s.key == "down" || s.key == "right") return "keyboard.action.next_panel";
  }
  for (int i = 0; i < kActionCount; ++i) {
    auto a = action_at(i);
    // The edited action is skipped, so its own keys are no conflict. Current keys are compared,
    // not defaults: once copy has moved elsewhere, ctrl-shift-c is free.
    if (a != editing && current_shortcut(m, a) == s) return action_label_key(a);
  }
  return std::nullopt;
}

std::optional<Shortcut> shortcut_from_keystroke(std::string_view key, bool ctrl, bool alt, bool shift, bool super_key) {
  if (key.empty()) return std::nullopt;
  std::string k(key);
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Ctrl and shift count only as a pair, so ctrl-c or shift-f11 is no shortcut, nor is a press
  // with alt.
  if (ctrl != shift || alt) return std::nullopt;
  // A modifier pressed on its own arrives as a key too and must not become a shortcut.
  for (std::string_view mod : {"alt", "cmd", "ctrl", "shift", "super", "control", "platform", "function", "capslock"})
    if (k == mod) return std::nullopt;
  if (ctrl || super_key) {
    // The dash separates the parts of the storage text, so such a key could not be read back:
    // "ctrl-shift--" ends in an empty key.
    if (k.find('-') != std::string::npos) return std::nullopt;
    return Shortcut{std::move(k), ctrl, super_key};
  }
  if (k == "f11") return Shortcut{"f11", false, false};
  return std::nullopt;
}

std::optional<ShortcutAction> action_for_keystroke(const ShortcutMap& m, const Shortcut& pressed) {
  for (int i = 0; i < kActionCount; ++i)
    if (current_shortcut(m, action_at(i)) == pressed) return action_at(i);
  return std::nullopt;
}

namespace {
std::string normalise_keysym_name(std::string n) {
  for (auto& c : n)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The keysym names for these keys differ from the ones qt_key_name and the defaults use; without
  // this step page down would arrive as "next" and match nothing.
  if (n == "next" || n == "page_down") return "pagedown";
  if (n == "prior" || n == "page_up") return "pageup";
  if (n == "return" || n == "kp_enter") return "enter";
  return n;
}
}  // namespace

std::optional<std::string> level0_key_name(xkb_keymap* keymap, std::uint32_t keycode) {
  if (!keymap) return std::nullopt;
  const xkb_keysym_t* syms = nullptr;
  // Level 0 of the first layout is the symbol without shift, so holding shift does not change the
  // name: on a US layout the key with 1 and ! gives "1".
  int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms);
  if (n <= 0) return std::nullopt;
  // Printable symbols by their character, the rest by their name.
  char buf[64];
  const std::uint32_t cp = xkb_keysym_to_utf32(syms[0]);
  // Space, control characters and delete are left to the name lookup below, which gives "space"
  // where the character would be a blank.
  if (cp > 0x20 && cp != 0x7f) {
    if (xkb_keysym_to_utf8(syms[0], buf, sizeof buf) > 0)
      return QString::fromUtf8(buf).toLower().toStdString();
  }
  if (xkb_keysym_get_name(syms[0], buf, sizeof buf) <= 0) return std::nullopt;
  return normalise_keysym_name(buf);
}

xkb_keymap* session_keymap() {
  // Built on the first call and kept for the life of the process, so callers must not release it.
  // A failed build leaves null for good, which level0_key_name answers with none.
  static xkb_keymap* keymap = [] {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return static_cast<xkb_keymap*>(nullptr);
    xkb_rule_names names{};  // the session's RMLVO defaults
    auto* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The keymap holds its own reference to the context, so this one can go.
    xkb_context_unref(ctx);
    return km;
  }();
  return keymap;
}

std::optional<std::string> qt_key_name(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return std::string(1, char('a' + (k - Qt::Key_A)));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return std::string(1, char('0' + (k - Qt::Key_0)));
  // Qt numbers the function keys in a row, so Key_F11 lies 10 above Key_F1 and gives "f11".
  if (k >= Qt::Key_F1 && k <= Qt::Key_F35) return "f" + std::to_string(k - Qt::Key_F1 + 1);
  switch (k) {
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    // Qt reports tab with shift held as Backtab; both must give one name, since shortcuts here
    // hold shift together with ctrl.
    case Qt::Key_Tab: case Qt::Key_Backtab: return "tab";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Return: case Qt::Key_Enter: return "enter";
    case Qt::Key_Space: return "space";
    case Qt::Key_Insert: return "insert";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    default: return std::nullopt;
  }
}

std::string storage_text(const Shortcut& s) {
  std::string out;
  // The order is fixed, as parse_storage_text accepts ctrl, shift and super in this order only.
  if (s.ctrl_shift) out += "ctrl-shift-";
  if (s.super_key) out += "super-";
  return out + s.key;
}

std::optional<Shortcut> parse_storage_text(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The loop pushes at least one part even for an empty text, so back() is valid.
  // "ctrl-shift-super-k" leaves the key "k" and three modifiers.
  auto key = parts.back();
  parts.pop_back();
  if (key.empty() || parts.size() >= 4) return std::nullopt;
  Shortcut s{std::string(key), false, false};
  // The same rule as for a key press: without modifiers only f11 is a shortcut.
  if (parts.empty()) return key == "f11" ? std::optional(s) : std::nullopt;
  if (parts.size() == 1 && parts[0] == "super") s.super_key = true;
  else if (parts.size() == 2 && parts[0] == "ctrl" && parts[1] == "shift") s.ctrl_shift = true;
  else if (parts.size() == 3 && parts[0] == "ctrl" && parts[1] == "shift" && parts[2] == "super")
    s.ctrl_shift = s.super_key = true;
  else return std::nullopt;
  return s;
}

std::string display_text(const Shortcut& s, i18n::Language lang) {
  std::vector<std::string> parts;
  if (s.ctrl_shift) {
    parts.push_back(i18n::tr(lang, "terminal.key.ctrl"));
    parts.push_back(i18n::tr(lang, "keyboard.key.shift"));
  }
  if (s.super_key) parts.push_back(i18n::tr(lang, "keyboard.key.super"));
  const auto& k = s.key;
  std::string name;
  if (k.empty()) name = "";
  else if (k == "up") name = "\u2191";
  else if (k == "down") name = "\u2193";
  else if (k == "left") name = "\u2190";
  else if (k == "right") name = "\u2192";
  else if (k == "tab") name = i18n::tr(lang, "terminal.key.tab");
  else if (k == "escape") name = i18n::tr(lang, "terminal.key.esc");
  else if (k == "insert") name = i18n::tr(lang, "keyboard.key.insert");
  else if (k == "pageup") name = i18n::tr(lang, "keyboard.key.page_up");
  else if (k == "pagedown") name = i18n::tr(lang, "keyboard.key.page_down");
  else {
    auto q = QString::fromStdString(k);
    // Single characters and short names starting with f are raised whole, "k" to "K" and "f11" to
    // "F11"; others get a capital first letter, "home" to "Home".
    if (q.size() == 1 || (q.size() <= 3 && q.startsWith(QLatin1Char('f')))) q = q.toUpper();
    else q = q.left(1).toUpper() + q.mid(1);
    name = q.toStdString();
  }
  parts.push_back(std::move(name));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

NameMap to_name_map(const ShortcutMap& m) {
  NameMap out;
  for (auto& [a, s] : m) out.emplace(std::string(action_name(a)), storage_text(s));
  return out;
}

ShortcutMap apply_loaded(const NameMap& m) {
  ShortcutMap out;
  for (int i = 0; i < kActionCount; ++i) {
    auto a = action_at(i);
    auto it = m.find(std::string(action_name(a)));
    if (it == m.end()) continue;
    auto s = parse_storage_text(it->second);
    // Checked against the overrides accepted so far and the defaults of the other actions. If
    // search and find both store ctrl-shift-y, search comes first in the table and keeps it, and
    // find stays on its default.
    if (!s || conflicting_action(out, a, *s)) continue;
    set_shortcut(out, a, std::move(*s));
  }
  return out;
}

std::optional<NameMap> parse_shortcuts_json(std::string_view text) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  NameMap m;
  for (auto& [k, v] : j.items()) {
    // One value that is not a string refuses the whole text, not just its entry.
    if (!v.is_string()) return std::nullopt;
    m[k] = v.get<std::string>();
  }
  if (!::korvane::shortcuts::is_valid(m)) return std::nullopt;
  return m;
}

std::string shortcuts_json(const NameMap& m) {
  // Starting from an object makes an empty map come out as {} and not as null.
  nlohmann::json j = nlohmann::json::object();
  for (auto& [k, v] : m) j[k] = v;
  return j.dump();  // compact, members in name order
}

NameMap load_shortcuts_file(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "shortcuts.json", std::ios::binary);
  // A missing file, a failed read and a refused text all end as an empty map, which means the
  // defaults.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  return parse_shortcuts_json(ss.str()).value_or(NameMap{});
}

namespace {
Result<void> io_fail() { return fail_core(ErrorCode::local_io); }

// Temporary sibling with a name no other save uses, flushed, renamed over the
// target, then the directory flushed.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  // The process id keeps names apart between processes, the atomic counter between threads of this
  // one.
  static std::atomic<std::uint64_t> counter{0};
  auto tmp = target;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  // O_EXCL fails on a name that already exists instead of writing into that file, and mode 0600
  // leaves the file to its owner.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return io_fail();
  std::size_t off = 0;
  while (off < bytes.size()) {
    auto n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    // An interrupted write is tried again, and a short one moves the offset so the next round
    // sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ::unlink(tmp.c_str()), io_fail();
    off += std::size_t(n);
  }
  // The bytes must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return ::unlink(tmp.c_str()), io_fail();
  fd.reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return ::unlink(tmp.c_str()), io_fail();
  // Flushing the directory makes the rename itself last. An error from here on is reported with
  // the new file already in place.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return io_fail();
  return {};
}
}  // namespace

Result<void> save_shortcuts_file(const std::filesystem::path& data_dir, const NameMap& m) {
  if (!::korvane::shortcuts::is_valid(m)) return fail_core(ErrorCode::invalid_input);
  const auto path = data_dir / "shortcuts.json";
  if (m.empty()) {
    // No file already means no overrides, so ENOENT counts as success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return io_fail();
    return {};
  }
  std::error_code ec;
  // A folder that already exists is no error, so only the error code is looked at.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return io_fail();
  ::chmod(data_dir.c_str(), 0700);
  return write_atomic(path, shortcuts_json(m));
}

}  // namespace korvane::desktop::workspace
