/*
 * Gathers commits into one delayed write: the first arms a wait, and later ones return at once
 * until it ends.
 */
#include "core/hostbook/journal_marker.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/hop.h"
#include "common/log.h"

namespace korvane::core::hostbook {

void JournalMarker::changed() {
  {
    std::lock_guard l(mutex_);
    if (armed_) return;
    armed_ = true;
  }
  auto rt = async::core_runtime();
  if (!rt) {
    std::lock_guard l(mutex_);
    // Disarmed again, or every later commit would return early and no wait would ever start.
    armed_ = false;
    return;
  }
  // The captured pointer keeps the marker alive until the detached wait has finished.
  asio::co_spawn((*rt)->executor(), [self = shared_from_this()] { return self->wait_and_record(); }, asio::detached);
}

asio::awaitable<void> JournalMarker::wait_and_record() {
  try {
    co_await clock_->sleep_until(clock_->now() + kDelay);
  } catch (...) {
  }
  {
    // Commits from here on start the next wait.
    std::lock_guard l(mutex_);
    armed_ = false;
  }
  auto record = record_();
  if (!record) co_return;
  try {
    co_await (*record)();
  } catch (...) {
    log::logger("korvane_core::hostbook")->warn("journal reach not recorded");
  }
}

}  // namespace korvane::core::hostbook
