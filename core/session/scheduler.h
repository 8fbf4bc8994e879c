#pragma once
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>

// Where a session's timed work runs: the core runtime in the program, a
// hand-driven clock in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::core::session {

class Scheduler {
public:
  virtual ~Scheduler() = default;
  // Runs fn once, not before `delay` from now; never on the calling thread's stack.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  void post(std::function<void()> fn) { after(std::chrono::milliseconds(0), std::move(fn)); }
  // Milliseconds since the Unix epoch.
  virtual std::int64_t wall_ms() = 0;
};

// Timers on `ex` and the system clock.
std::shared_ptr<Scheduler> executor_scheduler(asio::any_io_executor ex);

}  // namespace korvane::core::session
