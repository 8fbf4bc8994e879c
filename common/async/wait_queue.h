#pragma once
// A FIFO of parked waiters, guarded by its owner's mutex.
#include <algorithm>
#include <deque>
#include <memory>

#include "common/async/event.h"

namespace korvane::async::detail {

class WaitQueue {
public:
  std::shared_ptr<Event> park() {
    auto ev = Event::make();
    q_.push_back(ev);
    return ev;
  }
  // Wakes the oldest waiter; false when there is none.
  bool wake_one() {
    if (q_.empty()) return false;
    auto ev = std::move(q_.front());
    q_.pop_front();
    ev->set();
    return true;
  }
  void wake_all() {
    while (wake_one()) {}
  }
  // A waiter that stopped waiting (cancelled): forget it; if a wake already
  // reached it, hand that wake on so it is not lost. Returns whether it was woken.
  bool leave(const std::shared_ptr<Event>& ev) {
    auto it = std::find(q_.begin(), q_.end(), ev);
    if (it != q_.end()) {
      q_.erase(it);
      return false;
    }
    return ev->is_set();
  }
  bool empty() const { return q_.empty(); }

private:
  std::deque<std::shared_ptr<Event>> q_;
};

}  // namespace korvane::async::detail
