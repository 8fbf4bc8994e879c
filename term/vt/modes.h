#pragma once
// Terminal modes: the ANSI (SM/RM) and DEC private (DECSET/DECRST) modes this
// emulator knows, their defaults and their DECRQM answers.
#include <bitset>
#include <cstdint>
#include <optional>

namespace korvane::term::vt {

enum class Mode : uint8_t {
  // ANSI modes
  keyboard_lock,     // 2 (KAM)
  insert,            // 4 (IRM)
  send_receive,      // 12 (SRM), permanently set: no local echo
  linefeed_newline,  // 20 (LNM)
  // DEC private modes
  cursor_keys,        // 1 (DECCKM)
  column_132,         // 3 (DECCOLM), never switched
  reverse_video,      // 5 (DECSCNM)
  origin,             // 6 (DECOM)
  autowrap,           // 7 (DECAWM)
  autorepeat,         // 8 (DECARM)
  mouse_x10,          // 9
  cursor_blink,       // 12
  cursor_visible,     // 25 (DECTCEM)
  alt_screen_47,      // 47
  keypad_app,         // 66 (DECNKM)
  backarrow_bs,       // 67 (DECBKM)
  mouse_normal,       // 1000
  mouse_highlight,    // 1001, never set
  mouse_button,       // 1002
  mouse_any,          // 1003
  focus_events,       // 1004
  mouse_utf8,         // 1005
  mouse_sgr,          // 1006
  alternate_scroll,   // 1007
  mouse_urxvt,        // 1015
  mouse_sgr_pixels,   // 1016
  meta_sends_escape,  // 1036
  alt_sends_escape,   // 1039
  alt_screen_1047,    // 1047
  save_cursor_1048,   // 1048
  alt_screen_1049,    // 1049
  bracketed_paste,    // 2004
  sync_output,        // 2026
  grapheme_cluster,   // 2027
  color_scheme,       // 2031
  in_band_resize,     // 2048
  count_
};

struct ModeInfo {
  uint16_t number;
  bool ansi;
  bool initial;
  Mode mode;
};

// The mode with this number (ansi: set by SM/RM rather than DECSET), if known.
std::optional<Mode> find_mode(uint16_t number, bool ansi);

class Modes {
public:
  Modes() { reset(); }
  // Back to the defaults (the built-in ones unless changed by set_default).
  void reset();
  void set_default(Mode m, bool on) {
    overrides_.set(size_t(m));
    defaults_[size_t(m)] = on;
  }
  bool get(Mode m) const { return bits_[size_t(m)]; }
  void set(Mode m, bool on) { bits_[size_t(m)] = on; }
  // Whether a mode cannot be changed (answers 3 or 4 to DECRQM).
  static bool permanent(Mode m);

private:
  std::bitset<size_t(Mode::count_)> bits_, defaults_, overrides_;
};

}  // namespace korvane::term::vt
