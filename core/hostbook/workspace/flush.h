#pragma once
// The workspace saver: saves put the newest serialised workspace into a
// pending slot; flushes write it at most once per second, one at a time, so
// a burst of saves costs few writes and the file ends with the last state.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/async/mutex.h"
#include "common/coded_error.h"

namespace korvane::core::hostbook {

// Time as the flush sees it; tests drive it by hand.
class FlushClock {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~FlushClock() = default;
  virtual TimePoint now() = 0;
  virtual asio::awaitable<void> sleep_until(TimePoint t) = 0;
};
std::shared_ptr<FlushClock> steady_flush_clock();

class WorkspaceSaver {
public:
  using Snapshot = std::shared_ptr<const std::string>;
  // Writes one snapshot ("workspace.json"); `first_write` is set for the
  // first write of this process.
  using Writer = std::function<asio::awaitable<Result<void>>(Snapshot, bool first_write)>;
  // The writer while the host book lives; none once it is gone.
  using Upgrade = std::function<std::optional<Writer>()>;

  static constexpr std::chrono::seconds kSpacing{1};

  explicit WorkspaceSaver(std::shared_ptr<FlushClock> clock);

  // Replaces the pending snapshot.
  void put(std::string text);
  Snapshot pending() const;
  asio::awaitable<Result<void>> flush(Upgrade upgrade);

private:
  std::shared_ptr<FlushClock> clock_;
  mutable std::mutex slot_mutex_;
  Snapshot slot_;
  async::AsyncMutex write_mutex_;
  std::optional<FlushClock::TimePoint> last_write_;  // under write_mutex_
  bool written_once_ = false;                        // under write_mutex_
};

}  // namespace korvane::core::hostbook
