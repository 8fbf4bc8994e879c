#pragma once
// Streams that write to pipes: a reader that goes away must make our write
// fail with EPIPE, not end the whole application.
#include <csignal>
#include <mutex>

namespace korvane::ssh::proto {

inline void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace korvane::ssh::proto
