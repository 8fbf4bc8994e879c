#pragma once
// The start's steps with their times, to see what the first frame waits for.
// On with KORVANE_TRACE_START: each step writes "start-trace <ms> <step>", the
// milliseconds since the process started (the kernel's start time, in its
// 10 ms ticks), to stderr, or appended to the file when the value is an
// absolute path. Off, a step costs one load of a flag.
namespace korvane::desktop::entry {

bool start_trace_on();
void start_mark(const char* step);

}  // namespace korvane::desktop::entry
