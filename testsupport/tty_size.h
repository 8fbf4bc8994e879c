#pragma once
// The window size a terminal device holds: what the program on it reads with
// TIOCGWINSZ (the far side of a resize).
#include <cstdint>
#include <string>

namespace korvane::testsupport {

// The device at `tty` (a /dev/pts path or /proc/PID/fd/N) holds cols x rows.
bool tty_has_size(const std::string& tty, std::uint16_t cols, std::uint16_t rows);

}  // namespace korvane::testsupport
