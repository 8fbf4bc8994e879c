#pragma once
// Fan-out of terminal events to subscribers (tabs, the sessions page,
// notification code) without ever blocking the producer: each subscriber has
// a bounded queue that drops its oldest entry when full and later reports how
// many it lost. Deliveries run on a dispatcher the owner supplies, at most 64
// per turn, one turn per subscriber at a time.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "term/binding/events.h"

namespace korvane::term {

// Runs a task later on some thread; false when it cannot take the task.
using Dispatcher = std::function<bool(std::function<void()>)>;

template <class Notice>
class EventSubscriber : public std::enable_shared_from_this<EventSubscriber<Notice>> {
public:
  static constexpr size_t kQueueLimit = 1024;
  static constexpr size_t kTurnLimit = 64;

  EventSubscriber(std::function<void(Notice)> deliver, std::function<Notice(uint32_t)> make_dropped)
      : deliver_(std::move(deliver)), make_dropped_(std::move(make_dropped)) {}

  // The owner went away: queued notices are dropped at the next turn.
  void close() {
    std::lock_guard l(mu_);
    live_ = false;
  }
  bool live() const {
    std::lock_guard l(mu_);
    return live_;
  }

  // Producer side: never waits on the consumer.
  void push(Notice n, const Dispatcher& dispatch) {
    bool was_scheduled;
    {
      std::lock_guard l(mu_);
      if (!live_) return;
      if (queue_.size() >= kQueueLimit) {
        queue_.pop_front();
        if (dropped_ != UINT32_MAX) ++dropped_;
      }
      queue_.push_back(std::move(n));
      was_scheduled = scheduled_;
      scheduled_ = true;
    }
    if (!was_scheduled) schedule(dispatch);
  }

private:
  void schedule(const Dispatcher& dispatch) {
    auto self = this->shared_from_this();
    const bool sent = dispatch && dispatch([self, dispatch] { self->drain(dispatch); });
    if (!sent) {
      std::lock_guard l(mu_);
      scheduled_ = false;  // the next notice tries again
    }
  }

  void drain(const Dispatcher& dispatch) {
    for (size_t delivered = 0;; ++delivered) {
      if (delivered == kTurnLimit) {
        schedule(dispatch);
        return;
      }
      Notice n;
      uint32_t lost;
      {
        std::lock_guard l(mu_);
        if (!live_) queue_.clear();
        if (queue_.empty()) {
          scheduled_ = false;
          return;
        }
        n = std::move(queue_.front());
        queue_.pop_front();
        lost = dropped_;
        dropped_ = 0;
      }
      if (lost) deliver_(make_dropped_(lost));
      deliver_(std::move(n));
    }
  }

  std::function<void(Notice)> deliver_;
  std::function<Notice(uint32_t)> make_dropped_;
  mutable std::mutex mu_;
  std::deque<Notice> queue_;
  uint32_t dropped_ = 0;
  bool scheduled_ = false;
  bool live_ = true;
};

// A list of subscribers; push() fans one notice out to every live one.
template <class Notice>
class EventFanout {
public:
  using Subscriber = EventSubscriber<Notice>;
  explicit EventFanout(Dispatcher dispatch) : dispatch_(std::move(dispatch)) {}

  void add(std::shared_ptr<Subscriber> s) {
    std::lock_guard l(mu_);
    subs_.push_back(std::move(s));
  }
  void push(const Notice& n) {
    std::vector<std::shared_ptr<Subscriber>> snapshot;
    {
      std::lock_guard l(mu_);
      std::erase_if(subs_, [](const auto& s) { return !s->live(); });
      snapshot = subs_;
    }
    for (auto& s : snapshot) s->push(n, dispatch_);
  }
  size_t size() const {
    std::lock_guard l(mu_);
    return subs_.size();
  }

private:
  Dispatcher dispatch_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace korvane::term
