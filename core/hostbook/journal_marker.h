#pragma once
// Writes down how far the vault's journal got a moment after commits, not
// at each: a crash then loses that record for at most the last moments.
#include <chrono>
#include <memory>
#include <mutex>

#include "core/hostbook/workspace/flush.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

class JournalMarker : public std::enable_shared_from_this<JournalMarker> {
public:
  using Record = std::function<asio::awaitable<void>()>;
  static constexpr std::chrono::seconds kDelay{2};

  explicit JournalMarker(std::shared_ptr<FlushClock> clock) : clock_(std::move(clock)) {}
  // The write, while the host book lives.
  void set_record(std::function<std::optional<Record>()> record) { record_ = std::move(record); }
  // From a commit, under the vault's lock: only starts the wait.
  void changed();

private:
  asio::awaitable<void> wait_and_record();

  std::shared_ptr<FlushClock> clock_;
  std::function<std::optional<Record>()> record_;
  std::mutex mutex_;
  bool armed_ = false;
};

}  // namespace korvane::core::hostbook
