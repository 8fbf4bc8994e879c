#pragma once
// One keystroke of the window system to the key the emulator encodes: the
// physical key from the evdev scan code, the layout's level-0 code point from
// xkbcommon, the modifier bits and the text. Qt-free so the table is testable.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "term/binding/ops.h"

struct xkb_context;
struct xkb_keymap;

namespace korvane::desktop::view {
namespace vt = term::vt;

// The physical keys of the main block, named by their character on a US layout.
enum class PhysicalKey : uint16_t {
  unidentified = 0,
  a = 1,  // a..z follow in order
  digit_0 = 27,  // digit_0..digit_9 follow
  backquote = 37, backslash, bracket_left, bracket_right, comma, minus, period, quote, semicolon, slash, equal,
  intl_backslash, space,
  arrow_up, arrow_down, arrow_left, arrow_right,
  tab, enter, backspace, escape,
  home, end, insert, delete_, page_up, page_down,
  f1,  // f1..f24 follow
  // The keypad's Enter and operators while NumLock is off (then they may
  // send the application keypad's sequences).
  kp_enter = 100, kp_add, kp_subtract, kp_multiply, kp_divide,
  level3_shift = 0xFFFF,
};

constexpr PhysicalKey operator+(PhysicalKey k, int n) { return PhysicalKey(uint16_t(uint16_t(k) + n)); }

struct Keystroke {
  bool control = false, alt = false, shift = false, super = false;
  std::string name;  // lower case: "a", "enter", "f5", "iso_level3_shift"
  std::string text;  // what the key types with the layout and modifiers
};

// What the window system knows about the key being dispatched.
struct DispatchInfo {
  int32_t unshifted = -1;  // level-0 code point, -1 for none
  uint32_t evdev = 0;      // hardware key code, Linux evdev numbering
  bool shift = false;
};

struct TranslatedKey {
  PhysicalKey physical = PhysicalKey::unidentified;
  uint32_t unshifted = 0;
  uint16_t mods = 0;  // shift 1, ctrl 2, alt 4, super 8, caps lock 16
  bool shift_consumed = false;
  std::string text;
};

PhysicalKey physical_from_name(std::string_view name);
TranslatedKey translate_key(const Keystroke& k, bool caps_lock, const std::optional<DispatchInfo>& info);
// The emulator's key input for a translated key.
term::KeyInput to_key_input(const TranslatedKey& k, vt::KeyAction action);

// The layout's level-0 code point of a key (xkbcommon): the character the key
// gives without Shift or AltGr in the active group.
class Level0 {
public:
  // A keymap from names ("de", "us"); empty names take xkbcommon's defaults.
  static std::unique_ptr<Level0> from_names(const char* layout, const char* variant = "");
  // The X server's keymap, when running under X11 with an xcb connection.
  static std::unique_ptr<Level0> from_x11(void* xcb_connection);
  ~Level0();
  int32_t code_point(uint32_t evdev, uint32_t group = 0) const;

private:
  Level0() = default;
  xkb_context* ctx_ = nullptr;
  xkb_keymap* map_ = nullptr;
};

}  // namespace korvane::desktop::view
