#pragma once
// One transfer row's job as the Files page starts it: a transfer client of the
// session (waiting for a permit, so rows beyond the session's parallel limit
// queue; one a finished row passed on, else a new channel), then the upload or download job, or the resumption
// of a job a previous run left. And what a previous run left, to offer it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/session/files/folder_plan.h"
#include "core/session/upload/jobs.h"
#include "sftp/browser/compare.h"

namespace korvane::core::session {
class SessionRegistry;
}

namespace korvane::core::session::files {

using transfer_journal::ConflictChoice;
using transfer_journal::TransferDirection;

struct TransferRequest {
  TransferDirection direction = TransferDirection::upload;
  std::string local;   // absolute: the source of an upload, the target of a download
  std::string remote;  // absolute: the target of an upload, the source of a download
  std::optional<std::uint64_t> remote_size;  // a download's source as the pane listed it
  std::optional<std::int64_t> remote_mtime;
  ConflictChoice choice = ConflictChoice::ask;
  std::optional<std::filesystem::path> data_dir;  // with `host`: the job keeps a journal
  std::optional<RecordId> host;
  std::optional<std::pair<RecordId, RecordId>> resume;  // job and item a previous run left
  std::optional<std::int64_t> max_parallel;
  bool in_folder = false;  // one file of a folder transfer: a link at the target is a conflict
  // An upload among several of one request: the journal they share.
  std::shared_ptr<upload::RequestJournal> request_journal;
};

// "core.invalid_input" for a path that names no file; "core.cancelled" when
// `cancel` fires first; else the job's outcome or error.
asio::awaitable<Result<upload::JobOutcome>> run_transfer(SessionRegistry& registry, RecordId session,
                                                         TransferRequest request,
                                                         std::shared_ptr<upload::TransferControl> control,
                                                         Cancel cancel);

// A whole local folder up as one job of the engine: it arrives as
// `request.remote`/<its name>, `request.local` being the folder.
asio::awaitable<Result<upload::FolderOutcome>> run_folder_upload(SessionRegistry& registry, RecordId session,
                                                                 TransferRequest request,
                                                                 std::shared_ptr<upload::TransferControl> control,
                                                                 Cancel cancel);

// A remote folder down as one job: `request.remote` the folder, `request.local`
// the local folder the plan made for it, `files` the plan's files; with
// `request.resume`, the folder job that journal holds goes on instead.
asio::awaitable<Result<upload::FolderOutcome>> run_folder_download(SessionRegistry& registry, RecordId session,
                                                                   TransferRequest request,
                                                                   std::vector<FolderFile> files,
                                                                   std::shared_ptr<upload::TransferControl> control,
                                                                   Cancel cancel);

// Gives up an upload a previous run left: its journal item is cancelled and its temporary removed.
asio::awaitable<Result<void>> give_up_transfer(SessionRegistry& registry, RecordId session,
                                               std::filesystem::path data_dir, RecordId host, RecordId job,
                                               RecordId item, Cancel cancel);

// The compare of a transfer's two files over the session's browser;
// `local_is_target`: a download, whose local file would be replaced.
asio::awaitable<Result<sftp::browser::CompareResult>> compare_transfer(SessionRegistry& registry, RecordId session,
                                                                       std::string local, std::string remote,
                                                                       bool local_is_target, Cancel cancel);

struct LeftTransfer {
  RecordId job, item;
  TransferDirection direction = TransferDirection::upload;
  std::string local, remote;
  std::uint64_t offset = 0;  // durable so far
  std::optional<std::uint64_t> size;
  bool failed = false;  // it failed in that run: nothing to go on from
  // A folder download: one entry for the job's files not yet done (`local`
  // and `remote` the folders that hold them, `item` the first of them).
  bool folder = false;
};

// The unfinished items of this host's journals (finished journals are
// passed over). Blocking.
std::vector<LeftTransfer> left_transfers(const std::filesystem::path& data_dir, const RecordId& host);
// The same, read on the blocking pool; "core.internal" without the pool.
asio::awaitable<Result<std::vector<LeftTransfer>>> read_left_transfers(std::filesystem::path data_dir, RecordId host);

}  // namespace korvane::core::session::files
