#pragma once
// The job's recorders: each event of a transfer goes to the journal (on the
// blocking pool) and to the row's progress cell; a journal that cannot be
// written stops the transfer and keeps its error for the job.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <memory>
#include <mutex>
#include <optional>

#include "core/session/transfer_journal/journal.h"
#include "core/session/upload/control.h"
#include "sftp/browser/read.h"
#include "sftp/browser/write.h"

namespace korvane::core::session::upload {

using transfer_journal::ConflictChoice;

// The job's journal, if it keeps one, and the last error of a journal step.
// A folder job shares one slot between the files it has in flight: their
// steps then take `serial` in turn, and the journal is collected only when
// the whole job ends.
// Steps that come while a group is being written wait for the next group:
// one data flush per group instead of one per record.
struct JournalBatch;
std::shared_ptr<JournalBatch> make_journal_batch();

struct JournalSlot {
  std::optional<transfer_journal::Journal> journal;
  std::optional<CodedError> error;
  std::shared_ptr<std::mutex> serial;
  std::shared_ptr<JournalBatch> batch;  // with `serial`: steps are grouped
  bool collect = true;
  bool kept() const { return journal.has_value(); }
};

// With grouped steps in a kept journal: `folder` is synced before the next
// group is written, so no record of a file put there is durable before its
// entry in the folder; each folder once per group. False: the caller syncs it.
bool sync_before_next_group(JournalSlot& slot, std::string folder);

// Runs one journal step on the blocking pool; no journal: success, nothing written.
asio::awaitable<Result<void>> journal_step(JournalSlot& slot,
                                           std::function<Result<void>(transfer_journal::Journal&)> step);

class UploadJournalRecorder final : public sftp::browser::UploadRecorder {
public:
  UploadJournalRecorder(JournalSlot& slot, TransferControl& control, RecordId item, Bytes remote, Bytes local,
                        transfer_journal::PeerBinding peer, ConflictChoice choice, std::optional<std::int64_t> mtime_ms)
      : slot_(slot), control_(control), item_(item), remote_(std::move(remote)), local_(std::move(local)),
        peer_(peer), choice_(choice), mtime_ms_(mtime_ms) {}
  asio::awaitable<sftp::browser::BrowserResult<void>> record(const sftp::browser::UploadEvent& e) override;

private:
  JournalSlot& slot_;
  TransferControl& control_;
  RecordId item_;
  Bytes remote_, local_;
  transfer_journal::PeerBinding peer_;
  ConflictChoice choice_;
  std::optional<std::int64_t> mtime_ms_;
  std::optional<std::uint64_t> size_;  // from the source's event
};

class DownloadJournalRecorder final : public sftp::browser::DownloadRecorder {
public:
  DownloadJournalRecorder(JournalSlot& slot, TransferControl& control, RecordId item,
                          sftp::browser::DownloadSlot& download, bool overwrite)
      : slot_(slot), control_(control), item_(item), download_(download), overwrite_(overwrite) {}
  asio::awaitable<bool> record(const sftp::browser::DownloadEvent& e) override;

private:
  JournalSlot& slot_;
  TransferControl& control_;
  RecordId item_;
  sftp::browser::DownloadSlot& download_;
  bool overwrite_;
};

}  // namespace korvane::core::session::upload
