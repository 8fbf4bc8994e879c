#pragma once
// What a transfer row and its job share: the pause flag, the cancel token,
// the commit latch that makes cancel and commit exclude each other, and the
// live progress cell the row watches.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "core/session/transfer_journal/records.h"
#include "sftp/browser/write.h"

namespace korvane::core::session::upload {

enum class Phase : std::uint8_t { queued, transferring, paused, finalizing, done };

struct TransferProgress {
  std::uint64_t bytes = 0;  // durable at the target or in the partial file
  std::uint64_t total = 0;  // 0 while unknown
  Phase phase = Phase::queued;
  bool operator==(const TransferProgress&) const = default;
};

class TransferControl {
public:
  TransferControl() : pause(std::make_shared<sftp::browser::PauseSignal>()) {}

  std::shared_ptr<sftp::browser::PauseSignal> pause;
  Cancel cancel;
  async::Watch<TransferProgress> progress;

  void set_paused(bool on) { pause->set(on); }
  // The user gives up: only while the commit has not begun (false: too late).
  bool request_cancel() {
    int expect = kFree;
    if (!latch_.compare_exchange_strong(expect, kCancelled) && expect != kCancelled) return false;
    cancel.cancel();
    return true;
  }
  // The commit point: false when the job was cancelled first.
  bool take_commit() {
    int expect = kFree;
    return latch_.compare_exchange_strong(expect, kCommitted) || expect == kCommitted;
  }
  bool committed() const { return latch_.load() == kCommitted; }
  void publish(std::uint64_t bytes, Phase phase) {
    auto now = progress.get().value;
    now.bytes = bytes;
    now.phase = phase;
    progress.set(now);
  }
  void publish_total(std::uint64_t total) {
    auto now = progress.get().value;
    now.total = total;
    progress.set(now);
  }

private:
  static constexpr int kFree = 0, kCommitted = 1, kCancelled = 2;
  std::atomic<int> latch_{kFree};
};

// The conflict choice a row can change while its job waits.
using ChoiceCell = std::shared_ptr<std::atomic<transfer_journal::ConflictChoice>>;
inline ChoiceCell make_choice(transfer_journal::ConflictChoice c) {
  return std::make_shared<std::atomic<transfer_journal::ConflictChoice>>(c);
}

}  // namespace korvane::core::session::upload
