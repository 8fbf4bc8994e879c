/*
 * Writes timed lines for the steps of the start, counted from the moment the kernel started the
 * process. The first call reads the setting, picks the output and works out the start time; later
 * calls share that state. Both times are on the boot clock, so their difference is the age of the
 * process.
 */
#include "desktop/entry/start_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace korvane::desktop::entry {
namespace {

struct Trace {
  bool on = false;
  std::FILE* out = stderr;
  double started_ms = 0;  // on the boot clock
};

// The process's start on the boot clock: field 22 of /proc/self/stat, after
// the command name in parentheses (which may hold spaces).
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  // Starts after ") ", so the first word read is field 3 and the loop leaves field 22 in `field`.
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  const double ticks = std::strtod(field.c_str(), nullptr);
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

double boot_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

Trace& trace() {
  // A function-local static is set up once, even when several threads come here first together.
  static Trace t = [] {
    Trace t;
    const char* v = std::getenv("KORVANE_TRACE_START");
    if (!v || !*v) return t;
    t.on = true;
    if (v[0] == '/')
      if (auto* f = std::fopen(v, "a")) t.out = f;
    t.started_ms = process_start_ms();
    return t;
  }();
  return t;
}

std::mutex& trace_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

bool start_trace_on() { return trace().on; }

void start_mark(const char* step) {
  auto& t = trace();
  if (!t.on) return;
  // Taken before the lock, so waiting for another thread's line does not add to this step's time.
  const double ms = boot_ms() - t.started_ms;
  std::lock_guard lock(trace_lock());
  std::fprintf(t.out, "start-trace %.1f %s\n", ms, step);
  std::fflush(t.out);
}

}  // namespace korvane::desktop::entry
