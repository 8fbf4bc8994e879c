/*
 * Turns a keystroke into the emulator's key input in two steps. First translate_key settles the
 * physical key, the unshifted code point, the modifier bits and the text; then to_key_input maps
 * that result onto the emulator's own key codes. Level0 wraps an xkbcommon keymap, and its answer
 * reaches translate_key through DispatchInfo rather than by a direct call. Lookups that fail give
 * 0, -1, null or unidentified, and the steps after them fall back on the key's name or text.
 */
#include "desktop/view/key_translate.h"

#include <xkbcommon/xkbcommon.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <array>
#include <charconv>

#include "term/vt/text_util.h"

namespace korvane::desktop::view {
namespace {

// A run of neighbouring evdev codes: the key with code first + i has the US character chars[i].
// Code 44 lies in the row starting at 43, index 1, so it is "z".
struct Row {
  uint32_t first;
  std::string_view chars;
};
constexpr std::array<Row, 4> kRows = {{{2, "1234567890-="}, {16, "qwertyuiop[]"}, {30, "asdfghjkl;'`"}, {43, "\\zxcvbnm,./"}}};

// The code point of a text of exactly one character, else 0.
uint32_t single_cp(std::string_view s) {
  // Decoding starts at byte 0, so an empty text must leave first. A name like "enter" stops after
  // its "e", short of the end, and gives 0.
  if (s.empty()) return 0;
  size_t i = 0;
  const uint32_t cp = vt::next_utf8(s, i);
  return i == s.size() ? cp : 0;
}

}  // namespace

PhysicalKey physical_from_name(std::string_view n) {
  if (n.size() == 1) {
    const char c = n[0];
    if (c >= 'a' && c <= 'z') return PhysicalKey(uint16_t(PhysicalKey::a) + (c - 'a'));
    if (c >= '0' && c <= '9') return PhysicalKey(uint16_t(PhysicalKey::digit_0) + (c - '0'));
    // The order must match the enum from backquote to equal, because the index is added to
    // backquote: "," is at index 4, giving 37 + 4 = 41, which is comma.
    constexpr std::string_view punct = "`\\[],-.';/=";
    if (auto i = punct.find(c); i != std::string_view::npos) return PhysicalKey(uint16_t(PhysicalKey::backquote) + i);
  }
  static constexpr std::pair<std::string_view, PhysicalKey> kNames[] = {
      {"up", PhysicalKey::arrow_up},     {"down", PhysicalKey::arrow_down},       {"left", PhysicalKey::arrow_left},
      {"right", PhysicalKey::arrow_right}, {"tab", PhysicalKey::tab},             {"enter", PhysicalKey::enter},
      {"space", PhysicalKey::space},     {"backspace", PhysicalKey::backspace},   {"escape", PhysicalKey::escape},
      {"home", PhysicalKey::home},       {"end", PhysicalKey::end},               {"insert", PhysicalKey::insert},
      {"delete", PhysicalKey::delete_},  {"pageup", PhysicalKey::page_up},        {"pagedown", PhysicalKey::page_down},
      {"kp_enter", PhysicalKey::kp_enter}, {"kp_add", PhysicalKey::kp_add},       {"kp_subtract", PhysicalKey::kp_subtract},
      {"kp_multiply", PhysicalKey::kp_multiply}, {"kp_divide", PhysicalKey::kp_divide},
  };
  for (const auto& [name, key] : kNames)
    if (n == name) return key;
  // Takes f1 to f24 and nothing looser: the end check refuses "f1x", the range check "f0" and
  // "f25", the zero check "f05". "f5" becomes f1 + 4.
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
    int v = 0;
    auto [p, ec] = std::from_chars(n.data() + 1, n.data() + n.size(), v);
    if (ec == std::errc() && p == n.data() + n.size() && v >= 1 && v <= 24 && n[1] != '0')
      return PhysicalKey(uint16_t(PhysicalKey::f1) + (v - 1));
  }
  return PhysicalKey::unidentified;
}

TranslatedKey translate_key(const Keystroke& k, bool caps_lock, const std::optional<DispatchInfo>& info) {
  TranslatedKey t;
  // AltGr is told by its name before the scan code is looked at, so no table entry can claim it.
  if (k.name == "iso_level3_shift") {
    t.physical = PhysicalKey::level3_shift;
  } else if (info) {
    bool found = false;
    // Position wins over name here: on a French layout the key with code 16 is named "a" but still
    // becomes the physical q.
    for (const auto& row : kRows) {
      if (info->evdev >= row.first && info->evdev < row.first + row.chars.size()) {
        t.physical = physical_from_name(row.chars.substr(info->evdev - row.first, 1));
        found = true;
      }
    }
    // Codes outside the rows, such as the arrows or the keypad, are told by name, save the two
    // fixed codes here.
    if (!found) {
      if (info->evdev == 57) t.physical = PhysicalKey::space;
      else if (info->evdev == 86) t.physical = PhysicalKey::intl_backslash;
      else t.physical = physical_from_name(k.name);
    }
  } else {
    t.physical = physical_from_name(k.name);
  }
  bool shift;
  if (info) {
    // Without a keymap the key's own name is the best guess (a US layout).
    t.unshifted = info->unshifted < 0 ? single_cp(k.name) : uint32_t(info->unshifted);
    shift = info->shift;
  } else {
    shift = k.shift;
    t.unshifted = single_cp(k.name);
    // A name longer than one character says nothing about the code point, so the typed text is
    // tried next.
    if (!t.unshifted) t.unshifted = single_cp(k.text);
  }
  if (!k.text.empty()) {
    t.text = k.text;
  } else if ((k.control || k.alt) && k.name.size() == 1) {
    const auto c = uint8_t(k.name[0]);
    // These ranges are the ASCII punctuation. Ctrl+[ therefore carries "[" as its text, while
    // Ctrl+C stays without text and is known by its code point.
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) t.text = k.name;
  }
  t.mods = uint16_t((shift ? 1 : 0) | (k.control ? 2 : 0) | (k.alt ? 4 : 0) | (k.super ? 8 : 0) | (caps_lock ? 16 : 0));
  // Looks at the keystroke's own text, not t.text, so punctuation filled in above does not count
  // as Shift having been used up.
  t.shift_consumed = !k.text.empty() && shift;
  return t;
}

term::KeyInput to_key_input(const TranslatedKey& k, vt::KeyAction action) {
  term::KeyInput in;
  in.action = action;
  in.text = k.text;
  // Keeps shift, ctrl, alt and super and drops the caps lock bit: 17 becomes 1.
  in.mods = uint16_t(k.mods & 15);
  in.codepoint = k.unshifted;
  using P = PhysicalKey;
  const auto p = uint16_t(k.physical);
  if (k.physical == P::level3_shift) {
    in.level3_shift = true;
    return in;
  }
  if (p >= uint16_t(P::f1) && p < uint16_t(P::f1) + 12) {
    // Relies on both enums listing f1 to f12 in order; f5 is offset 4 in each.
    in.key = vt::Key(uint16_t(vt::Key::f1) + (p - uint16_t(P::f1)));
    return in;
  }
  switch (k.physical) {
    case P::arrow_up: in.key = vt::Key::up; break;
    case P::arrow_down: in.key = vt::Key::down; break;
    case P::arrow_left: in.key = vt::Key::left; break;
    case P::arrow_right: in.key = vt::Key::right; break;
    case P::tab: in.key = vt::Key::tab; break;
    case P::enter: in.key = vt::Key::enter; break;
    case P::backspace: in.key = vt::Key::backspace; break;
    case P::escape: in.key = vt::Key::escape; break;
    case P::space: in.key = vt::Key::space; break;
    case P::home: in.key = vt::Key::home; break;
    case P::end: in.key = vt::Key::end; break;
    case P::insert: in.key = vt::Key::insert; break;
    case P::delete_: in.key = vt::Key::delete_; break;
    case P::page_up: in.key = vt::Key::page_up; break;
    case P::page_down: in.key = vt::Key::page_down; break;
    case P::kp_enter: in.key = vt::Key::kp_enter; break;
    case P::kp_add: in.key = vt::Key::kp_add; break;
    case P::kp_subtract: in.key = vt::Key::kp_subtract; break;
    case P::kp_multiply: in.key = vt::Key::kp_multiply; break;
    case P::kp_divide: in.key = vt::Key::kp_divide; break;
    case P::unidentified:
      // A key outside the table that still types text (a dead key's result, F13+).
      if (!k.text.empty() || k.unshifted) in.key = vt::Key::character;
      break;
    default: in.key = vt::Key::character; break;
  }
  // A character key without a code point takes it from the text, if that is exactly one character;
  // otherwise it stays 0.
  if (in.key == vt::Key::character && !in.codepoint) in.codepoint = single_cp(k.text);
  return in;
}

std::unique_ptr<Level0> Level0::from_names(const char* layout, const char* variant) {
  // The constructor is private, which rules out make_unique. Holding the object from the start
  // lets each early return release what was already acquired.
  std::unique_ptr<Level0> l(new Level0);
  l->ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!l->ctx_) return nullptr;
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  l->map_ = xkb_keymap_new_from_names(l->ctx_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!l->map_) return nullptr;
  return l;
}

// The connection is borrowed and never closed here. Null means no keymap could be read, and the
// caller may then try from_names.
std::unique_ptr<Level0> Level0::from_x11(void* conn) {
  if (!conn) return nullptr;
  auto* c = static_cast<xcb_connection_t*>(conn);
  std::unique_ptr<Level0> l(new Level0);
  l->ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!l->ctx_) return nullptr;
  const int32_t dev = xkb_x11_get_core_keyboard_device_id(c);
  if (dev < 0) return nullptr;
  l->map_ = xkb_x11_keymap_new_from_device(l->ctx_, c, dev, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!l->map_) return nullptr;
  return l;
}

// Either pointer can still be null when a factory gave up halfway.
Level0::~Level0() {
  if (map_) xkb_keymap_unref(map_);
  if (ctx_) xkb_context_unref(ctx_);
}

int32_t Level0::code_point(uint32_t evdev, uint32_t group) const {
  const xkb_keysym_t* syms = nullptr;
  // X keycodes are evdev codes plus 8.
  const int n = xkb_keymap_key_get_syms_by_level(map_, evdev + 8, group, 0, &syms);
  if (n < 1) return -1;
  const uint32_t cp = xkb_keysym_to_utf32(syms[0]);
  // A keysym without a character, such as an arrow, converts to 0; -1 makes translate_key use the
  // key's name instead.
  return cp ? int32_t(cp) : -1;
}

}  // namespace korvane::desktop::view
