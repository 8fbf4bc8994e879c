#pragma once
// What both transfer jobs do alike: open the journal, write an item's end
// state, watch the connection, map errors.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include "core/session/upload/jobs.h"
#include "core/session/upload/recorders.h"

namespace korvane::core::session::upload::detail {

// A new journal for the job when the context allows one (else none, logged).
asio::awaitable<Result<JournalSlot>> open_journal(const JobContext& ctx, transfer_journal::TransferDirection d);
// An existing job's journal for a resume.
asio::awaitable<Result<JournalSlot>> load_journal(const JobContext& ctx, const RecordId& job);
// A folder job's one journal, shared by its files (`share_journal`), with
// the records `define` gives (every file defined as queued, perhaps with its
// source) written in one flush before the first is sent, so a job that stops
// can be resumed with the files it never began. None (no definitions asked)
// when the context keeps no journal.
asio::awaitable<Result<JournalSlot>> open_folder_journal(
    const JobContext& ctx, transfer_journal::TransferDirection d,
    std::function<Result<std::vector<transfer_journal::Record>>()> define);
// A folder job's journal for its resume, shared like a new one: refused
// unless it runs the other way round than `d` or belongs to another host.
asio::awaitable<Result<JournalSlot>> load_folder_journal(const JobContext& ctx, const RecordId& job,
                                                         transfer_journal::TransferDirection d);
// The item's state; finished journals are collected afterwards. Without
// `flush` the record becomes durable with the journal's next flush: only for
// an end a resume finds again by itself.
asio::awaitable<Result<void>> end_item(JournalSlot& slot, const RecordId& item, transfer_journal::JobState state,
                                       std::optional<std::uint64_t> offset = std::nullopt, bool flush = true);
// What a folder job knows of a file before its upload.
struct FileHints {
  bool target_absent = false;     // its folder was made by this job: no probe of the target first
  bool skip_space_check = false;  // the job checked the free space for all its files
  // The journal defines the file already (queued ahead, or left by an
  // earlier run): its item, and where a resume continues (none: from 0).
  std::optional<RecordId> item;
  std::optional<std::uint64_t> resume_offset;
  // The caller writes the file's done into the journal itself, with other
  // files' (it is never flushed on its own: a resume finds the file in place).
  bool caller_ends = false;
};
// The definition of an upload item that is not begun yet: its temporary is
// the one a staged write of it would use (a write in place leaves it unmade).
Result<transfer_journal::Definition> queued_upload(const RecordId& item, const sftp::browser::RemotePath& target,
                                                   const std::string& local, const transfer_journal::PeerBinding& peer,
                                                   transfer_journal::ConflictChoice choice, std::uint64_t size);
// Where the upload of a journal item left by an earlier run continues: no
// offset (from 0) when it never began or its source changed since; a
// temporary of a changed source is removed while it is still the file that
// was written. `in_place`: committed and renamed already, only its end is due.
struct ResumeFrom {
  std::optional<std::uint64_t> offset;
  bool in_place = false;
};
asio::awaitable<Result<ResumeFrom>> resume_offset_of(const transfer_journal::IndexEntry& entry,
                                                     const TransferClient& client);
// The end of an item found in place: done in the journal and on the row.
asio::awaitable<Result<JobOutcome>> done_in_place(const UploadJobInput& in, JournalSlot& journal, const RecordId& item,
                                                  std::uint64_t size);
// One file's upload into a journal the caller holds (its steps 3 to 13).
asio::awaitable<Result<JobOutcome>> upload_with_journal(const UploadJobInput& in, const TransferClient& client,
                                                        JournalSlot& journal, FileHints hints);

// A download's target looked at and its partial file made, or the outcome
// that needs none (a conflict, a skip).
struct PreparedDownload {
  std::optional<JobOutcome> outcome;
  std::optional<sftp::browser::PartialFile> partial;
  std::string folder, name;  // the canonical folder and the name written
  bool overwrite = false;
  // A partial file of an earlier download is in the way (only with `may_resume`).
  bool partial_in_the_way = false;
};
// Without `may_resume`, a partial file no download of this process writes
// is taken for a stale one and removed.
asio::awaitable<Result<PreparedDownload>> prepare_download(DownloadJobInput& in, const TransferClient& client,
                                                           bool may_resume);
// The download of a prepared file as `item` of a journal that defines it
// already (its partial file recorded first).
asio::awaitable<Result<JobOutcome>> download_prepared(JobContext& ctx, const TransferClient& client,
                                                      JournalSlot& journal, RecordId item, PreparedDownload p,
                                                      sftp::browser::RemotePath remote);
// A begun download item of a loaded journal, on from its partial file (or
// afresh when that went or changed).
asio::awaitable<Result<JobOutcome>> resume_download_item(JobContext& ctx, const TransferClient& client,
                                                         JournalSlot& journal, RecordId item,
                                                         const transfer_journal::IndexEntry& entry);
// Marks a local target as being downloaded by this process while it lives.
class ActiveDownload {
public:
  explicit ActiveDownload(std::string local);
  ~ActiveDownload();
  ActiveDownload(const ActiveDownload&) = delete;
  ActiveDownload& operator=(const ActiveDownload&) = delete;

private:
  std::optional<std::string> local_;
};

// What a folder job's workers share.
// One journal for every file of the job: steps taken in turn and grouped, the
// journal collected only at the job's end.
void share_journal(JournalSlot& journal);
// A shared journal that is kept: folder syncs go with its groups of records.
inline bool folder_syncs_grouped(const JournalSlot& journal) { return journal.kept() && journal.batch && journal.serial; }
// Carries one file's durable bytes to `moved` until `done`.
asio::awaitable<void> follow_file(std::shared_ptr<TransferControl> file, std::function<void(std::uint64_t)> moved,
                                  Cancel done);
// `count` workers (`make(i)` the i-th) on one strand, until every one ended;
// `threw` runs on that strand for a worker that threw.
asio::awaitable<void> run_workers(std::size_t count, std::function<asio::awaitable<void>(std::size_t)> make,
                                  std::function<void()> threw);
// The deepest folder that holds every one of `paths` (absolute, "/"-separated).
std::string deepest_folder(const std::vector<std::string>& paths);

// True once the transfer's SFTP session or its connection has ended.
bool connection_gone(const TransferClient& c);
// Completes when the connection is gone (never otherwise).
asio::awaitable<void> until_gone(const TransferClient& c);

// The local file behind a path the user chose, links resolved once: its
// canonical folder and name.
asio::awaitable<Result<sftp::browser::local::FolderAndName>> canonical_local(std::string path, bool whole_path);
// The same, blocking (for a step already on the pool).
Result<sftp::browser::local::FolderAndName> canonical_local_blocking(const std::string& path, bool whole_path);

}  // namespace korvane::core::session::upload::detail
