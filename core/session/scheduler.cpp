/*
 * Runs delayed callbacks on an asio executor, with a separate timer for each call, and reads wall
 * time from the system clock.
 */
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include "core/session/scheduler.h"

#include <asio/steady_timer.hpp>

#include "common/clock.h"

namespace korvane::core::session {
namespace {

class RuntimeScheduler final : public Scheduler {
public:
  explicit RuntimeScheduler(asio::any_io_executor ex) : ex_(ex) {}
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto timer = std::make_shared<asio::steady_timer>(ex_, delay);
    // The handler holds the timer; otherwise it would be destroyed on return, which cancels the
    // wait, and fn would run early because the error code is ignored.
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code&) { fn(); });
  }
  std::int64_t wall_ms() override { return clock::now_unix_ms(); }

private:
  asio::any_io_executor ex_;
};

}  // namespace

std::shared_ptr<Scheduler> executor_scheduler(asio::any_io_executor ex) {
  return std::make_shared<RuntimeScheduler>(std::move(ex));
}

}  // namespace korvane::core::session
