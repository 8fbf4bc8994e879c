#pragma once
// A scheduler driven by hand: time moves only when a test advances it.
#include <map>
#include <mutex>

#include "core/session/scheduler.h"

namespace korvane::core::session::testing {

class ManualScheduler final : public Scheduler {
public:
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.emplace(now_ + delay.count(), std::move(fn));
  }
  std::int64_t wall_ms() override {
    std::lock_guard lock(mu_);
    return epoch_ms_ + now_;
  }
  // Runs everything due up to now + d, in time order (work queued meanwhile too).
  void advance(std::chrono::milliseconds d) {
    std::int64_t until;
    {
      std::lock_guard lock(mu_);
      until = now_ + d.count();
    }
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        auto it = queue_.begin();
        if (it == queue_.end() || it->first > until) {
          now_ = until;
          return;
        }
        now_ = it->first;
        fn = std::move(it->second);
        queue_.erase(it);
      }
      fn();
    }
  }
  void run_due() { advance(std::chrono::milliseconds(0)); }
  std::size_t pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  std::int64_t epoch_ms_ = 1'798'761'600'000;  // 2027-01-01 00:00 UTC

private:
  mutable std::mutex mu_;
  std::int64_t now_ = 0;
  std::multimap<std::int64_t, std::function<void()>> queue_;
};

}  // namespace korvane::core::session::testing
