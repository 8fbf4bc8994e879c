#pragma once
// Transfer jobs: one file up or down over the transfer's own client, with the
// conflict choice at the target, a journal that survives a crash or restart,
// pause, resume and cancel through the row's control, and live progress.
// Every exit writes the item's end state: done only after the commit,
// cancelled or failed when nothing can resume, waiting_for_connection when
// the connection went; a journal whose items are all finished is collected.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "core/session/sftp_handles.h"
#include "core/session/transfer_journal/journal.h"
#include "core/session/upload/control.h"
#include "sftp/browser/conflict.h"
#include "sftp/browser/local_tree.h"
#include "sftp/browser/remote_path.h"

namespace korvane::core::session::upload {

using sftp::browser::ConflictKind;
using transfer_journal::ConflictChoice;

struct RequestJournal;  // held_journal.h

struct JobContext {
  // Both present: the job keeps a journal (the host's record id is its header
  // host, so a resume can be matched to the host). Else it runs without one,
  // says so in the log and in the outcome.
  std::optional<std::filesystem::path> data_dir;
  std::optional<RecordId> host;
  std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
  ChoiceCell choice = make_choice(ConflictChoice::ask);
  // An upload among several of one request: their one journal.
  std::shared_ptr<RequestJournal> request_journal;
};

struct JobOutcome {
  enum class Mode : std::uint8_t { done = 0, conflict = 1, skipped = 2, interrupted = 3 };
  Mode mode = Mode::done;
  std::string final_path;                   // done: the remote path (upload) or the local path (download)
  ConflictKind kind = ConflictKind::differs;  // conflict
  RecordId job, item;                       // interrupted (and any journaled job)
  bool journaled = false;                   // false: no journal was kept (nothing to resume from)
};

struct UploadJobInput {
  JobContext ctx;
  std::string local;  // absolute
  sftp::browser::RemotePath target;
  // One file the user aimed at a target: a link there is looked through.
  // In a folder upload a link at the target is a conflict.
  bool single_file = true;
};

struct DownloadJobInput {
  JobContext ctx;
  sftp::browser::RemotePath remote;
  std::optional<std::uint64_t> remote_size;  // as the caller read them, for the local conflict check
  std::optional<std::int64_t> remote_mtime;
  std::string local;  // the requested target, absolute
};

// A whole folder as one job: it arrives as `into`/<its name>, its folders
// made first (an existing one is used), then its files, `files_in_flight` at
// a time over the one client, each an item of the job's one journal (all of
// them defined, as queued, before the first is sent). The choice applies to
// every file; with ask, files whose targets exist are left and counted (their
// items skipped). The first error stops the job: files already sent stay, the
// ones in flight finish, later ones stay queued for a resume. A cancel ends
// the ones not begun as cancelled.
inline constexpr std::size_t kFolderFilesInFlight = 16;
inline constexpr std::size_t kMaxFolderFilesInFlight = 32;

struct FolderUploadInput {
  JobContext ctx;
  std::string local;  // the folder, absolute
  sftp::browser::RemotePath into;
  std::size_t files_in_flight = kMaxFolderFilesInFlight;
};

struct FolderOutcome {
  std::string final_path;  // the remote folder
  std::size_t files = 0, done = 0, skipped = 0, conflicts = 0;
  std::vector<sftp::browser::Skipped> left_out;  // what the walk did not take, and why
  RecordId job;
  bool journaled = false;
  bool interrupted = false;  // the connection went: the journal keeps the rest for a resume
};

// A remote folder down as one job: its local folders made already, its files
// (`local` absolute, inside `local` of the input) several at a time over the
// one client, each an item of the job's one journal, all of them defined as
// queued before the first is fetched. The choice applies to every file; with
// ask, files whose targets exist are left and counted. A cut connection ends
// the job as interrupted, the rest kept for a resume; another error stops it.
struct FolderDownloadFile {
  sftp::browser::RemotePath remote;
  std::string local;
  std::optional<std::uint64_t> size;
};

struct FolderDownloadInput {
  JobContext ctx;
  std::string local;  // the folder made here
  std::vector<FolderDownloadFile> files;
  std::size_t files_in_flight = kFolderFilesInFlight;
};

asio::awaitable<Result<JobOutcome>> run_upload_job(UploadJobInput in, std::shared_ptr<TransferClient> client);
// A folder job over one or more clients of one server (the session's
// transfer permits): `files_in_flight` on each, one journal.
asio::awaitable<Result<FolderOutcome>> run_folder_upload_job(FolderUploadInput in,
                                                             std::vector<std::shared_ptr<TransferClient>> clients);
// A folder job a previous run left unfinished, resumed over clients of the
// same server: every file of its journal not yet final (queued ones from 0,
// begun ones from their checkpoint), `files_in_flight` on each client; its
// folders are made again where one went. The outcome counts every file of the
// job, the ones an earlier run finished too; `final_path` is the deepest
// folder that holds them. "core.invalid_input" when the journal is not an
// upload of this host and server, or holds nothing left to send.
asio::awaitable<Result<FolderOutcome>> resume_folder_upload_job(JobContext ctx, RecordId job,
                                                                std::vector<std::shared_ptr<TransferClient>> clients,
                                                                std::size_t files_in_flight = kFolderFilesInFlight);
asio::awaitable<Result<JobOutcome>> run_download_job(DownloadJobInput in, std::shared_ptr<TransferClient> client);
asio::awaitable<Result<FolderOutcome>> run_folder_download_job(FolderDownloadInput in,
                                                               std::shared_ptr<TransferClient> client);
// A folder download a previous run (or a cut) left: every file of its journal
// not yet final, the begun ones from their partial files; `final_path` is the
// deepest local folder that holds them. "core.invalid_input" when the journal
// is not a download of this host and server, or holds nothing left to fetch.
asio::awaitable<Result<FolderOutcome>> resume_folder_download_job(JobContext ctx, RecordId job,
                                                                  std::shared_ptr<TransferClient> client,
                                                                  std::size_t files_in_flight = kFolderFilesInFlight);

// A job a previous run left unfinished (the start-up scan offers it), resumed
// on a client bound to the same server; "core.invalid_input" when the journal
// holds no resumable item for this server.
asio::awaitable<Result<JobOutcome>> resume_upload_job(JobContext ctx, RecordId job, RecordId item,
                                                      std::shared_ptr<TransferClient> client);
asio::awaitable<Result<JobOutcome>> resume_download_job(JobContext ctx, RecordId job, RecordId item,
                                                        std::shared_ptr<TransferClient> client);

// Gives up an interrupted upload: its journal item becomes cancelled, and its
// remote temporary is removed while it is still the file that was written.
asio::awaitable<Result<void>> give_up_upload(const std::filesystem::path& data_dir, const RecordId& host,
                                             RecordId job, RecordId item, std::shared_ptr<TransferClient> client);

// The error a transfer job gives for a browser error.
CodedError upload_error(const sftp::browser::BrowserError& e);
CodedError download_error(const sftp::browser::BrowserError& e);

}  // namespace korvane::core::session::upload

namespace korvane::core::session::transfer_journal {
// The journal step of giving up an interrupted upload: the item (of this
// host's upload journal, bound to `peer`, in a state that may be cancelled)
// gets a cancelled progress record. Blocking.
Result<void> cancel_item(Journal& j, const RecordId& host, const PeerBinding& peer, const RecordId& item);
}  // namespace korvane::core::session::transfer_journal
