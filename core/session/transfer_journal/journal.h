#pragma once
// The journal of one transfer job: DATA/transfers/<job>.jsonl, locked while
// open, appended one line per record, each durable when its call returns (a
// write and a data flush; the header is flushed with the first record, an
// upload's definition with its source, an unflushed record with the next
// flush), replayed after a crash or restart
// into the index of its items. A record is
// checked against the index before it is written, and the index changes only
// after the write succeeded. Every call blocks: run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "common/unique_fd.h"
#include "core/session/transfer_journal/records.h"

namespace korvane::core::session::transfer_journal {

inline constexpr std::size_t kMaxJournalItems = 200000;

// Done, skipped or cancelled: nothing is left to offer.
inline bool is_finished(JobState s) {
  return s == JobState::done || s == JobState::skipped || s == JobState::cancelled;
}

struct IndexEntry {
  Definition definition;
  std::optional<std::int64_t> ts;
  std::uint64_t offset = 0;
  JobState state = JobState::queued;
  // The commit was recorded and nothing was sent since: the temporary may
  // already stand at the target, renamed before the next record.
  bool finalized = false;
  // A download item defined before its file began (a folder download's are),
  // still known once the file has begun.
  bool ahead = false;
};

struct JournalIndex {
  RecordId job, host;
  TransferDirection direction = TransferDirection::upload;
  std::map<RecordId, IndexEntry> items;
  std::size_t count = 0;
  // Left by the scan, which drops finished items: their sizes, and the bytes
  // of those done, so a job's whole total can still be shown; and the deepest
  // folders holding their files, so a folder job is still named by its folder.
  std::uint64_t finished_size = 0, finished_done = 0;
  std::optional<std::string> finished_local, finished_remote;
  const IndexEntry* find(const RecordId& item) const;
};

// `folder` widened to the deepest folder that also holds `file` (the file's
// own folder when there was none yet).
void hold_in_folder(std::optional<std::string>& folder, std::string_view file);

// "core.invalid_input" when the record may not follow what the index holds.
Result<void> check_record(const JournalIndex& index, const Record& r);
// Applies a checked record.
void index_records(JournalIndex& index, const Record& r);
// The resumable entry of an item: same job and direction, the peer binding
// byte for byte, the direction's resume data, and a state a resume may pick up.
const IndexEntry* match_job(const JournalIndex& index, const RecordId& job, const RecordId& item,
                            const PeerBinding& peer, TransferDirection direction);

// The partial file path a download item writes to (the cut name for long ones).
std::string partial_path_of(std::string_view local);

class Journal {
public:
  static Result<Journal> create(const std::filesystem::path& base, const RecordId& host, TransferDirection direction);
  static Result<Journal> load(const std::filesystem::path& base, const RecordId& job);
  Journal(Journal&&) noexcept = default;
  Journal& operator=(Journal&&) noexcept = default;

  Result<void> record(const Record& r);
  // A record a resume can do without: written, but made durable only by the
  // next flush of this journal (a crash before that loses it).
  Result<void> record_unflushed(const Record& r);
  Result<void> write_line(const Record& r);
  // A group of records made durable together: while deferred, lines are
  // written without the data flush; `sync_deferred` flushes once (a failure
  // there fails the journal, as a failed flush of one line does).
  void defer_sync() { defer_sync_ = true; }
  Result<void> sync_deferred();
  // A progress record at the item's current offset; nothing for an unknown item.
  Result<void> set_state(const RecordId& item, JobState state);
  // An upload item defined once (again only with the same target and
  // temporary, or none when written in place; else "core.transfer_failed"),
  // then its source at offset 0.
  Result<void> register_upload(const RecordId& item, const Bytes& remote, const Bytes& local,
                               const std::optional<Bytes>& temporary, const Bytes& upload_target,
                               const PeerBinding& peer, ConflictChoice choice, std::uint64_t size,
                               std::optional<std::int64_t> mtime_ms);
  // The upload item is defined for this target (and temporary, when one is
  // given) with this source at offset 0, not begun: a register writes nothing.
  bool holds_source(const RecordId& item, const Bytes& upload_target, const std::optional<Bytes>& temporary,
                    std::uint64_t size, std::optional<std::int64_t> mtime_ms) const;
  // Every item finished (done, skipped or cancelled; a failed item is still
  // offered after a restart): the file is removed (not flushed: should it
  // come back, the scan removes it again). True when it was.
  Result<bool> collect_if_final();

  const JournalIndex& index() const { return index_; }
  const RecordId& job() const { return index_.job; }
  bool failed() const { return failed_; }
  std::filesystem::path path() const;

private:
  Journal() = default;
  Result<void> put_line(const Record& r, bool owed);
  std::filesystem::path base_;
  UniqueFd fd_;
  bool failed_ = false;
  bool defer_sync_ = false, unsynced_ = false;
  JournalIndex index_;
};

namespace faults {
// The two calls a full or failing disk breaks; tests swap them.
using Write = long (*)(int fd, const void* p, unsigned long n);
using Sync = int (*)(int fd);
void set_write(Write fn);  // nullptr: the real one
void set_sync(Sync fn);
}  // namespace faults

}  // namespace korvane::core::session::transfer_journal
