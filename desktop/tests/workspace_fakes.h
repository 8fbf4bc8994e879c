#pragma once
// A fake UI clock with timers that fire when the test advances time, and a
// focus host that records the focused element.
#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/workspace/frame/ui_clock.h"

namespace korvane::desktop::workspace::testing {

class FakeClock final : public UiClock {
public:
  MonoClock::time_point now() const override { return now_; }
  std::shared_ptr<void> after(std::chrono::milliseconds d, std::function<void()> f) override {
    auto t = std::make_shared<Timer>(Timer{now_ + d, std::move(f)});
    timers_.push_back(t);
    return t;
  }
  // Moves time on, firing due timers whose handles are still held, in order.
  void advance(std::chrono::milliseconds d) {
    const auto end = now_ + d;
    for (;;) {
      std::erase_if(timers_, [](auto& w) { return w.expired(); });
      std::shared_ptr<Timer> next;
      for (auto& w : timers_)
        if (auto t = w.lock(); t && t->at <= end && (!next || t->at < next->at)) next = t;
      if (!next) break;
      now_ = next->at;
      auto f = std::exchange(next->f, nullptr);
      std::erase_if(timers_, [&](auto& w) { return w.lock() == next; });
      if (f) f();
    }
    now_ = end;
  }

private:
  struct Timer {
    MonoClock::time_point at;
    std::function<void()> f;
  };
  MonoClock::time_point now_{std::chrono::seconds(1000)};
  std::vector<std::weak_ptr<Timer>> timers_;
};

class FakeFocus final : public FocusHost {
public:
  std::optional<std::string> focused() const override { return current; }
  void focus(const std::string& id) override { current = id; }
  void blur() override { current.reset(); }
  std::optional<std::string> current;
};

}  // namespace korvane::desktop::workspace::testing
