/*
 * Ties the mode numbers that programs send to Mode values and gives the modes their starting
 * values. Both jobs read one table: find_mode() searches it by number and kind, and Modes::reset()
 * walks it to fill the bits. A new mode therefore needs a row here as well as an enumerator.
 */
#include "term/vt/modes.h"

#include <array>

namespace korvane::term::vt {
namespace {

// Rows are found by their mode field, so their order is free. A missing row still compiles and
// becomes a zero row, which would turn keyboard_lock off in reset().
constexpr std::array<ModeInfo, size_t(Mode::count_)> kModes{{
    {2, true, false, Mode::keyboard_lock},
    {4, true, false, Mode::insert},
    {12, true, true, Mode::send_receive},
    {20, true, false, Mode::linefeed_newline},
    {1, false, false, Mode::cursor_keys},
    {3, false, false, Mode::column_132},
    {5, false, false, Mode::reverse_video},
    {6, false, false, Mode::origin},
    {7, false, true, Mode::autowrap},
    {8, false, true, Mode::autorepeat},
    {9, false, false, Mode::mouse_x10},
    {12, false, false, Mode::cursor_blink},
    {25, false, true, Mode::cursor_visible},
    {47, false, false, Mode::alt_screen_47},
    {66, false, false, Mode::keypad_app},
    {67, false, false, Mode::backarrow_bs},
    {1000, false, false, Mode::mouse_normal},
    {1001, false, false, Mode::mouse_highlight},
    {1002, false, false, Mode::mouse_button},
    {1003, false, false, Mode::mouse_any},
    {1004, false, false, Mode::focus_events},
    {1005, false, false, Mode::mouse_utf8},
    {1006, false, false, Mode::mouse_sgr},
    {1007, false, false, Mode::alternate_scroll},
    {1015, false, false, Mode::mouse_urxvt},
    {1016, false, false, Mode::mouse_sgr_pixels},
    {1036, false, true, Mode::meta_sends_escape},
    {1039, false, false, Mode::alt_sends_escape},
    {1047, false, false, Mode::alt_screen_1047},
    {1048, false, false, Mode::save_cursor_1048},
    {1049, false, false, Mode::alt_screen_1049},
    {2004, false, false, Mode::bracketed_paste},
    {2026, false, false, Mode::sync_output},
    {2027, false, false, Mode::grapheme_cluster},
    {2031, false, false, Mode::color_scheme},
    {2048, false, false, Mode::in_band_resize},
}};

}  // namespace

// The kind is part of the key: 12 is send_receive as an ANSI mode and cursor_blink as a DEC one.
std::optional<Mode> find_mode(uint16_t number, bool ansi) {
  for (const auto& m : kModes)
    if (m.number == number && m.ansi == ansi) return m.mode;
  return std::nullopt;
}

void Modes::reset() {
  bits_.reset();
  for (const auto& m : kModes) {
    const size_t i = size_t(m.mode);
    // defaults_ counts only where overrides_ is set. A changed default thus takes effect at the
    // next reset, not at once.
    bits_[i] = overrides_[i] ? defaults_[i] : m.initial;
  }
}

// set() does not consult this.
bool Modes::permanent(Mode m) {
  return m == Mode::send_receive || m == Mode::column_132 || m == Mode::mouse_highlight ||
         m == Mode::keyboard_lock;
}

}  // namespace korvane::term::vt
