/*
 * Turns a mouse event into the bytes to send to the program, or into nothing if the modes in force
 * do not ask for it. The tracking modes first decide whether the event counts, then button, action
 * and modifiers are folded into one number, and last the encoding mode decides how number and
 * position are written. Modes are read from the terminal; nothing is changed there.
 */
#include "term/vt/mouse.h"

#include <fmt/format.h>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt {

std::string encode_mouse(const MouseEvent& ev, const Terminal& t) {
  const bool x10 = t.mode(Mode::mouse_x10);
  const bool normal = t.mode(Mode::mouse_normal);
  const bool button = t.mode(Mode::mouse_button);
  const bool any = t.mode(Mode::mouse_any);
  if (!x10 && !normal && !button && !any) {
    // Alternate scroll (1007): on the alternate screen the wheel sends cursor keys.
    if (t.mode(Mode::alternate_scroll) && t.alt_screen() && ev.action == MouseAction::press &&
        (ev.button == kWheelUp || ev.button == kWheelDown)) {
      const char dir = ev.button == kWheelUp ? 'A' : 'B';
      return t.mode(Mode::cursor_keys) ? std::string("\x1bO") + dir : std::string("\x1b[") + dir;
    }
    return {};
  }
  if (x10 && ev.action != MouseAction::press) return {};
  if (ev.action == MouseAction::motion) {
    if (!any && !(button && ev.button != kButtonNone)) return {};
  }
  const bool sgr = t.mode(Mode::mouse_sgr) || t.mode(Mode::mouse_sgr_pixels);
  const bool pixels = t.mode(Mode::mouse_sgr_pixels);
  int cb;
  const uint8_t b = ev.button;
  // Each button group has its own base: kWheelDown gives 64 + 1 = 65 and kButton9 gives 128 + 1 =
  // 129.
  if (b >= kButton8) cb = 128 + (b - kButton8);
  else if (b >= kWheelUp) cb = 64 + (b - kWheelUp);
  else cb = b;
  // Wheel buttons have no release.
  if (ev.action == MouseAction::release && b >= kWheelUp && b <= kWheelRight) return {};
  // Outside SGR a release does not say which button it was; SGR keeps the button and ends in 'm'
  // instead.
  if (ev.action == MouseAction::release && !sgr) cb = 3;
  // Flags add up: dragging the left button with Shift and Ctrl gives 0 + 32 + 4 + 16 = 52.
  if (ev.action == MouseAction::motion) cb += 32;
  if (!x10) {
    if (ev.mods & kModShift) cb += 4;
    if (ev.mods & kModAlt) cb += 8;
    if (ev.mods & kModCtrl) cb += 16;
  }
  const int x = (pixels ? ev.px : ev.col) + 1;
  const int y = (pixels ? ev.py : ev.row) + 1;
  if (x < 1 || y < 1) return {};
  // Tested first, so SGR wins when several encodings are set.
  if (sgr) return fmt::format("\x1b[<{};{};{}{}", cb, x, y, ev.action == MouseAction::release ? 'm' : 'M');
  if (t.mode(Mode::mouse_urxvt)) return fmt::format("\x1b[{};{};{}M", cb + 32, x, y);
  std::string out = "\x1b[M";
  out += char(32 + cb);
  if (t.mode(Mode::mouse_utf8)) {
    // 2015 + 32 is 2047, the last code point that fits two bytes of UTF-8.
    if (x > 2015 || y > 2015) return {};
    append_utf8(out, uint32_t(32 + x));
    append_utf8(out, uint32_t(32 + y));
    return out;
  }
  if (x > 223 || y > 223) return {};  // cannot be encoded in one byte
  out += char(32 + x);
  out += char(32 + y);
  return out;
}

}  // namespace korvane::term::vt
