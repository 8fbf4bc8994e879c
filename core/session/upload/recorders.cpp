/*
 * Turns the events of a running upload or download into journal records and into progress on the
 * row's control. Each recorder builds a step for its event and awaits journal_step, which runs it
 * on the pool. For a shared journal the steps queue in a JournalBatch, where a single writer takes
 * them group by group, flushes once per group and then wakes the waiting coroutines. The batch's
 * mutex guards its queue, folders and running flag, the slot's serial mutex guards the journal,
 * and the writer never holds both at once. A failed journal step leaves its cause in the slot's
 * error.
 */
#include "core/session/upload/recorders.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include <asio/post.hpp>

#include "common/async/event.h"
#include "common/async/runtime.h"
#include "common/clock.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/local.h"

namespace korvane::core::session::upload {
namespace {
using sftp::browser::BrowserError;
using sftp::browser::DownloadEvent;
using sftp::browser::UploadEvent;
using transfer_journal::JobState;
using transfer_journal::Progress;
using K = BrowserError::Kind;
}  // namespace

struct JournalBatch {
  // Owned by both the waiting coroutine and the writer. The writer sets result before done, and
  // the waiter reads it only after done, so result needs no lock. It starts as a failure, so a
  // step that never ran cannot pass for a success.
  struct Entry {
    std::function<Result<void>(transfer_journal::Journal&)> step;
    Result<void> result = fail_core(ErrorCode::local_io);
    std::shared_ptr<async::Event> done = async::Event::make();
  };
  std::mutex m;
  std::vector<std::shared_ptr<Entry>> queue;
  std::set<std::string> folders;  // synced before the next group
  // True from the moment a step starts a writer until that writer finds the queue empty, so a
  // batch has at most one writer at a time.
  bool running = false;
};

std::shared_ptr<JournalBatch> make_journal_batch() { return std::make_shared<JournalBatch>(); }

namespace {

// Syncing a directory makes the names in it durable, such as a file just renamed into place. An
// interrupted fsync is repeated; the first real failure ends the loop with the remaining folders
// not synced.
Result<void> sync_folders(const std::set<std::string>& folders) {
  for (const auto& f : folders) {
    auto dir = sftp::browser::local::open_dir(f);
    if (!dir) return fail_core(ErrorCode::local_io);
    int r;
    do r = ::fsync(dir->get());
    while (r < 0 && errno == EINTR);
    if (r < 0) return fail_core(ErrorCode::local_io);
  }
  return {};
}

// On the pool: the queued steps in groups, each group flushed once.
void write_groups(std::shared_ptr<JournalBatch> batch, transfer_journal::Journal* j, std::shared_ptr<std::mutex> serial) {
  // Steps that arrive during a flush form the next group. If A starts the writer and B, C and D
  // queue while A is flushed, the second round takes those three together: four steps, two
  // flushes.
  for (;;) {
    std::vector<std::shared_ptr<JournalBatch::Entry>> group;
    std::set<std::string> folders;
    {
      std::lock_guard lock(batch->m);
      group.swap(batch->queue);
      // The empty check and the clearing of running share one lock. Were they apart, a step queued
      // in between would see a running writer, start none, and wait forever.
      if (group.empty()) {
        batch->running = false;
        return;
      }
      folders.swap(batch->folders);  // every one named before a step of the group was queued
    }
    // Folders go first so that no record becomes durable ahead of the names it may rely on. If one
    // cannot be synced, no step of the group runs and every one gets the error.
    if (auto synced = sync_folders(folders); !synced) {
      {
        // Still owed by a step that comes later.
        std::lock_guard lock(batch->m);
        // Puts the whole set back, including folders that did sync, beside names added meanwhile;
        // one present in both is kept once.
        batch->folders.merge(folders);
      }
      for (auto& e : group) {
        e->result = std::unexpected(synced.error());
        e->done->set();
      }
      continue;
    }
    {
      // The upload recorder reads the journal's index under this same mutex from outside the pool.
      std::lock_guard lock(*serial);
      j->defer_sync();
      for (auto& e : group) {
        // An exception leaving the loop would keep running true and the waiters asleep, so it
        // becomes that step's failure, and the other steps of the group still run.
        try {
          e->result = e->step(*j);
        } catch (...) {
          e->result = fail_core(ErrorCode::local_io);
        }
      }
      // Nothing of the group is durable before this: a failed flush fails every step.
      if (auto synced = j->sync_deferred(); !synced)
        for (auto& e : group) e->result = std::unexpected(synced.error());
    }
    // Woken only now, so a step that reports success has its record flushed already.
    for (auto& e : group) e->done->set();
  }
}

asio::awaitable<Result<void>> grouped_step(JournalSlot& slot, std::function<Result<void>(transfer_journal::Journal&)> step) {
  auto rt = async::core_runtime();
  if (!rt) co_return fail_core(ErrorCode::local_io);
  auto e = std::make_shared<JournalBatch::Entry>();
  e->step = std::move(step);
  bool start = false;
  {
    std::lock_guard lock(slot.batch->m);
    slot.batch->queue.push_back(e);
    // Only the caller that turns running from false to true posts a writer; the others leave their
    // entry to the one at work.
    start = !std::exchange(slot.batch->running, true);
  }
  // The writer shares ownership of the batch and the mutex but has only the bare address of the
  // journal, so the slot must stay where it is while steps are pending.
  if (start)
    asio::post((*rt)->pool_executor(), [batch = slot.batch, j = &*slot.journal, serial = slot.serial] {
      write_groups(batch, j, serial);
    });
  (void)co_await e->done->wait();
  co_return e->result;
}

}  // namespace

// Call it before queuing the step that depends on the folder, or the step may go out in an earlier
// group. False means nothing was noted and no group will sync the folder.
bool sync_before_next_group(JournalSlot& slot, std::string folder) {
  if (!slot.journal || !slot.batch || !slot.serial) return false;
  std::lock_guard lock(slot.batch->m);
  slot.batch->folders.insert(std::move(folder));
  return true;
}

asio::awaitable<Result<void>> journal_step(JournalSlot& slot,
                                           std::function<Result<void>(transfer_journal::Journal&)> step) {
  // No journal counts as success, and the step is never called.
  if (!slot.journal) co_return Result<void>{};
  if (slot.batch && slot.serial) co_return co_await grouped_step(slot, std::move(step));
  auto* j = &*slot.journal;
  auto run = [j, serial = slot.serial, step = std::move(step)] {
    // Stays empty for a journal that is not shared, where no lock is taken.
    std::unique_lock<std::mutex> lock;
    if (serial) lock = std::unique_lock(*serial);
    return step(*j);
  };
  auto r = co_await sftp::browser::on_pool(std::move(run));
  if (!r) co_return fail_core(ErrorCode::local_io);
  co_return std::move(*r);
}

// A failed step reaches the browser as a plain checkpoint error; the journal's own error is kept
// in slot_.error.
asio::awaitable<sftp::browser::BrowserResult<void>> UploadJournalRecorder::record(const UploadEvent& e) {
  using Out = sftp::browser::BrowserResult<void>;
  std::function<Result<void>(transfer_journal::Journal&)> step;
  const RecordId item = item_;
  switch (e.kind) {
    case UploadEvent::Kind::Source: {
      std::optional<Bytes> temp;
      if (e.temporary) temp = transfer_journal::bytes_of(e.temporary->text());
      // Remembered so that a later checkpoint can be recognised as the last one.
      size_ = e.size;
      control_.publish_total(e.size);
      control_.publish(0, Phase::transferring);
      if (slot_.journal) {
        // Defined ahead with this source: nothing to write, no trip to the pool.
        std::unique_lock<std::mutex> lock;
        if (slot_.serial) lock = std::unique_lock(*slot_.serial);
        if (slot_.journal->holds_source(item, transfer_journal::bytes_of(e.target.text()), temp, e.size, mtime_ms_))
          co_return Out{};
      }
      // The event is a reference, but capturing by value copies the event itself, so the step does
      // not depend on the caller's object.
      step = [=, this](transfer_journal::Journal& j) {
        return j.register_upload(item, remote_, local_, temp, transfer_journal::bytes_of(e.target.text()), peer_,
                                 choice_, e.size, mtime_ms_);
      };
      break;
    }
    case UploadEvent::Kind::Checkpoint:
      // With a size of 1000, a checkpoint at 600 goes on to a running record, while one at 1000
      // only moves the row. Before a size is known, every checkpoint is recorded.
      if (size_ && e.offset == *size_) {
        // The last bytes: the finalizing record that follows holds the same
        // offset, so this one would cost a flush and say nothing more.
        control_.publish(e.offset, Phase::transferring);
        co_return Out{};
      }
      [[fallthrough]];
    case UploadEvent::Kind::Resumed:
      step = [=](transfer_journal::Journal& j) {
        return j.record(Progress{item, e.offset, JobState::running, clock::now_unix_ms()});
      };
      control_.publish(e.offset, Phase::transferring);
      break;
    case UploadEvent::Kind::Paused:
      step = [=](transfer_journal::Journal& j) {
        return j.record(Progress{item, e.offset, JobState::paused, clock::now_unix_ms()});
      };
      control_.publish(e.offset, Phase::paused);
      break;
    case UploadEvent::Kind::Finalizing:
      // When the commit can no longer be claimed, the upload ends as cancelled, with no finalizing
      // record written.
      if (!control_.take_commit()) co_return sftp::browser::fail(K::cancelled);
      control_.publish(e.size, Phase::finalizing);
      // A file a resume compares whole needs no commit record: found in
      // place, byte for byte, it is done (see in_place in the job).
      if (e.size <= sftp::browser::kTailCompare) co_return Out{};
      step = [=](transfer_journal::Journal& j) {
        return j.record(Progress{item, e.size, JobState::finalizing, clock::now_unix_ms()});
      };
      break;
  }
  auto r = co_await journal_step(slot_, std::move(step));
  if (!r) {
    slot_.error = r.error();
    co_return sftp::browser::fail(K::checkpoint);
  }
  co_return Out{};
}

// True tells the download to stop, false to go on. After a stop, slot_.error holds the cause when
// the journal or the target check failed; a pause, a cancel or a refused commit leaves it
// untouched.
asio::awaitable<bool> DownloadJournalRecorder::record(const DownloadEvent& e) {
  std::function<Result<void>(transfer_journal::Journal&)> step;
  const RecordId item = item_;
  std::uint64_t shown = 0;
  switch (e.kind) {
    case DownloadEvent::Kind::Source: {
      std::optional<std::int64_t> ms;
      // Seconds to milliseconds, widened first so that the product is computed in 64 bits:
      // 1700000000 becomes 1700000000000.
      if (e.mtime) ms = std::int64_t(*e.mtime) * 1000;
      step = [=](transfer_journal::Journal& j) {
        return j.record(transfer_journal::Source{item, e.size, ms, e.offset, clock::now_unix_ms()});
      };
      control_.publish_total(e.size);
      shown = e.offset;
      break;
    }
    case DownloadEvent::Kind::Checkpoint:
      step = [=](transfer_journal::Journal& j) {
        return j.record(Progress{item, e.offset, JobState::running, clock::now_unix_ms()});
      };
      shown = e.offset;
      break;
    case DownloadEvent::Kind::Finalizing:
      // The commit and the user's cancel exclude each other.
      if (!control_.take_commit()) co_return true;
      if (overwrite_ && download_.partial) {
        // An overwrite replaces what stands at the target now, also an entry
        // that appeared meanwhile; the commit still refuses a later change.
        auto* p = &*download_.partial;
        auto refresh = [p] { return p->refresh_expected(); };
        auto ok = co_await sftp::browser::on_pool(std::move(refresh));
        // A pool call that failed and a target that could not be read again end alike, before the
        // finalizing record.
        if (!ok || !*ok) {
          slot_.error = CodedError::core(ErrorCode::invalid_input);
          co_return true;
        }
      }
      step = [=](transfer_journal::Journal& j) {
        return j.record(Progress{item, e.size, JobState::finalizing, clock::now_unix_ms()});
      };
      shown = e.size;
      break;
  }
  auto r = co_await journal_step(slot_, std::move(step));
  if (!r) {
    slot_.error = r.error();
    co_return true;
  }
  // Published after the record is written, so a failed step leaves the row at its earlier offset.
  control_.publish(shown, e.kind == DownloadEvent::Kind::Finalizing ? Phase::finalizing : Phase::transferring);
  // The commit is claimed by now, so a pause or cancel arriving late does not stop it here.
  if (e.kind == DownloadEvent::Kind::Finalizing) co_return false;
  co_return control_.pause->paused() || control_.cancel.is_cancelled();
}

}  // namespace korvane::core::session::upload
