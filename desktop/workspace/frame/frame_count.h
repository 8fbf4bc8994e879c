#pragma once
// The main window's frames drawn so far, counted while frame timings are on
// (KORVANE_FRAME_TIMINGS=1): a page tells on standard error at which frame
// something of its came, the window at which frame it was drawn.
#include <cstdint>
#include <string_view>

namespace korvane::desktop::workspace {

// Whether KORVANE_FRAME_TIMINGS is "1" (read once).
bool frame_timings() noexcept;
std::uint64_t frames_drawn() noexcept;
// From the render thread, once per frame swapped.
void frame_drawn() noexcept;
// "{what} frame={frames drawn}" on standard error, when timings are on.
void tell_frame(std::string_view what);

}  // namespace korvane::desktop::workspace
