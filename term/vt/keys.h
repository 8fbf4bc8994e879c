#pragma once
// Keyboard input to bytes: legacy xterm encodings, modifyOtherKeys and the
// kitty keyboard protocol, chosen by the terminal's modes.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::term::vt {

class Terminal;

enum class Key : uint16_t {
  none = 0,
  character,  // a text key: see KeyEvent::codepoint
  enter, tab, backspace, escape, space,
  up, down, left, right, home, end, page_up, page_down, insert, delete_,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  kp_enter,
  // The keypad's operators (their code point is the character they type).
  kp_add, kp_subtract, kp_multiply, kp_divide,
};

enum KeyMod : uint16_t { kModShift = 1, kModCtrl = 2, kModAlt = 4, kModSuper = 8 };
enum class KeyAction : uint8_t { press, repeat, release };

struct KeyEvent {
  Key key = Key::none;
  uint32_t codepoint = 0;   // for Key::character: the unshifted key's code point
  std::string_view text;    // what the key types (UTF-8), may be empty
  uint16_t mods = 0;
  KeyAction action = KeyAction::press;
};

struct KeyModes {
  bool cursor_keys_app = false;  // DECCKM
  bool keypad_app = false;       // DECNKM
  bool alt_sends_escape = true;
  bool backarrow_sends_bs = false;  // DECBKM
  int modify_other_keys = 0;     // 0, 1 or 2
  uint8_t kitty_flags = 0;
};

KeyModes key_modes(const Terminal& t);
// Empty when the event sends nothing (a release without kitty event types).
std::string encode_key(const KeyEvent& ev, const KeyModes& modes);
// Typed text: line feeds become carriage returns; with kitty flag 8 text runs
// are reported as key codes.
std::string encode_text(std::string_view text, const KeyModes& modes);
std::string encode_focus(bool gained);

enum class PasteResult : uint8_t { ok, refused };
// What a paste holds that the user should see before it is sent: line breaks
// (each runs a command in a shell) and control characters other than HT, CR
// and LF (C0, DEL and C1), which can drive the receiving program.
struct PasteCheck {
  uint32_t lines = 1;
  bool multiline = false;
  bool controls = false;
  bool needs_confirmation() const { return multiline || controls; }
};
PasteCheck check_paste(std::string_view text);
// The text for a confirmation: control characters shown as \u{..}, cut after
// max_bytes or max_lines with a trailing ellipsis.
std::string paste_preview(std::string_view text, size_t max_bytes = 64 * 1024, size_t max_lines = 200);
// Bracketed when the program asked for it. Unsafe text (control characters
// that could end the paste or run commands) is refused unless allowed.
PasteResult encode_paste(std::string_view text, bool bracketed, bool allow_unsafe, std::string& out);

}  // namespace korvane::term::vt
