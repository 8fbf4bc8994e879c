#pragma once
// A watch cell: the latest value with a version; readers wait for a newer one.
#include <cstdint>
#include <mutex>
#include <utility>

#include "common/async/wait_queue.h"

namespace korvane::async {

template <class T>
class Watch {
public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  struct Snapshot {
    T value;
    std::uint64_t version;
  };

  void set(T value) {
    std::lock_guard l(m_);
    value_ = std::move(value);
    ++version_;
    waiters_.wake_all();
  }
  Snapshot get() const {
    std::lock_guard l(m_);
    return {value_, version_};
  }
  // The first value whose version is newer than `seen`.
  asio::awaitable<Snapshot> changed(std::uint64_t seen) {
    for (;;) {
      std::shared_ptr<Event> ev;
      {
        std::lock_guard l(m_);
        if (version_ > seen) co_return Snapshot{value_, version_};
        ev = waiters_.park();
      }
      if (!co_await ev->wait()) {
        std::lock_guard l(m_);
        waiters_.leave(ev);
        throw_aborted();
      }
    }
  }

private:
  mutable std::mutex m_;
  T value_;
  std::uint64_t version_ = 0;
  detail::WaitQueue waiters_;
};

}  // namespace korvane::async
