#pragma once
// Seams for tests of failure paths that the machine cannot be made to show.
#include <atomic>

namespace korvane::pty::detail {
// The index (0 reader, 1 writer, 2 watcher) of the thread whose start fails; -1 none.
extern std::atomic<int> fail_thread_start;
}  // namespace korvane::pty::detail
