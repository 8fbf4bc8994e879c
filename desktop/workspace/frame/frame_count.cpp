/*
 * Keeps one process-wide frame counter that the drawing side raises and tell_frame prints, with an
 * environment switch deciding only whether lines are printed.
 */
#include "desktop/workspace/frame/frame_count.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::desktop::workspace {
namespace {
std::atomic<std::uint64_t> g_frames{0};
}

bool frame_timings() noexcept {
  static const bool on = [] {
    const char* v = std::getenv("KORVANE_FRAME_TIMINGS");
    // Only exactly "1" turns it on; unset, empty or "true" leaves it off.
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

std::uint64_t frames_drawn() noexcept { return g_frames.load(std::memory_order_acquire); }

void frame_drawn() noexcept { g_frames.fetch_add(1, std::memory_order_acq_rel); }

void tell_frame(std::string_view what) {
  if (!frame_timings()) return;
  // The length is passed along because a string_view need not end in a null.
  std::fprintf(stderr, "%.*s frame=%llu\n", int(what.size()), what.data(),
               static_cast<unsigned long long>(frames_drawn()));
}

}  // namespace korvane::desktop::workspace
