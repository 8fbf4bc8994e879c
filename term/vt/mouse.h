#pragma once
// Mouse reports for the tracking mode (9, 1000, 1002, 1003) and encoding
// (X10 bytes, 1005 UTF-8, 1006 SGR, 1015 urxvt, 1016 SGR pixels) in force.
#include <cstdint>
#include <string>

#include "term/vt/keys.h"

namespace korvane::term::vt {

class Terminal;

enum class MouseAction : uint8_t { press, release, motion };
enum MouseButton : uint8_t {
  kButtonLeft = 0, kButtonMiddle = 1, kButtonRight = 2, kButtonNone = 3,
  kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7,
  kButton8 = 8, kButton9 = 9, kButton10 = 10, kButton11 = 11,
};

struct MouseEvent {
  MouseAction action = MouseAction::press;
  uint8_t button = kButtonLeft;  // for motion: the button held, or kButtonNone
  int col = 0, row = 0;          // cell, zero-based
  int px = 0, py = 0;            // pixels, for 1016
  uint16_t mods = 0;             // KeyMod bits
};

// Empty when the program does not want this event. Without mouse reporting,
// alternate scroll mode (1007) turns the wheel into cursor keys on the
// alternate screen.
std::string encode_mouse(const MouseEvent& ev, const Terminal& t);

}  // namespace korvane::term::vt
