#pragma once
// The Files page's core work: each call runs on the core runtime through the
// bridge and answers on the UI thread; dropping the handle cancels the call
// and its answer never comes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/session/files/edit_call.h"
#include "core/session/files/file_values.h"
#include "core/session/files/folder_plan.h"
#include "core/session/files/local_folder.h"
#include "core/session/files/remote_listing.h"
#include "core/session/files/saved_folders.h"
#include "core/session/files/transfer_call.h"

namespace korvane::desktop::workspace::files {

using Handle = std::shared_ptr<void>;
using Counts = core::session::files::EntryCounts;
using core::session::files::LocalFolderListing;

struct FilesBackend {
  std::function<Handle(std::string folder, std::function<void(Result<LocalFolderListing>)>)> list_local;
  std::function<Handle(RecordId session, core::session::files::RemoteListRequest,
                       std::function<void(Result<core::session::files::RemoteFolderListing>)>)>
      list_remote;
  std::function<Handle(std::vector<std::string> folders, std::function<void(Counts)>)> count_local;
  std::function<Handle(std::shared_ptr<core::session::files::Browser>, std::vector<core::session::files::RemotePath>,
                       std::function<void(Counts)>)>
      count_remote;
  // A transfer row's job; `control` is shared with the row (pause, cancel, progress).
  std::function<Handle(RecordId session, core::session::files::TransferRequest,
                       std::shared_ptr<core::session::upload::TransferControl>,
                       std::function<void(Result<core::session::upload::JobOutcome>)>)>
      run_transfer;
  // A folder as one job: a local folder up (`remote`: the folder it goes into),
  // or a remote folder down (`local`: the folder the plan made, `files` the plan's).
  std::function<Handle(RecordId session, core::session::files::TransferRequest,
                       std::vector<core::session::files::FolderFile> files,
                       std::shared_ptr<core::session::upload::TransferControl>,
                       std::function<void(Result<core::session::upload::FolderOutcome>)>)>
      run_folder;
  std::function<Handle(RecordId session, RecordId host, RecordId job, RecordId item, std::function<void(Result<void>)>)>
      give_up;
  std::function<Handle(RecordId session, std::string local, std::string remote, bool local_is_target,
                       std::function<void(Result<core::session::files::CompareResult>)>)>
      compare;
  // A folder transfer read first: upload (local folder into a remote target) or download.
  std::function<Handle(std::shared_ptr<core::session::files::Browser>, std::string local,
                       core::session::files::RemotePath remote, bool upload,
                       std::function<void(Result<core::session::files::FolderPlan>)>)>
      plan_folder;
  // What a previous run left for this host.
  std::function<Handle(RecordId host, std::function<void(std::vector<core::session::files::LeftTransfer>)>)> left;
  // A remote file copied for editing, with the editor command the user set (none: the system's opener).
  struct OpenedEdit {
    std::shared_ptr<core::session::edit::RemoteEdit> edit;
    std::optional<std::string> editor_command;
  };
  std::function<Handle(RecordId session, std::string remote, std::function<void(Result<OpenedEdit>)>)> open_edit;
  // The saved edits of the session's host and server not among `open_ids`.
  std::function<Handle(RecordId session, std::vector<RecordId> open_ids,
                       std::function<void(std::vector<std::shared_ptr<core::session::edit::RemoteEdit>>)>)>
      resume_edits;
  // Ends an edit (blocking work, off the UI thread); its outcome is logged.
  std::function<Handle(std::shared_ptr<core::session::edit::RemoteEdit>, std::function<void(Result<void>)>)> stop_edit;
  // Opens a working copy in the user's editor; `failed` hears of a program
  // that could not start (no code) or that ended with an error (its code).
  std::function<void(const std::string& path, const std::optional<std::string>& command,
                     std::function<void(std::string program, std::optional<int> code)> failed)>
      launch_editor;
  // The stored choice of showing hidden entries (nothing is answered when it cannot be read).
  std::function<Handle(std::function<void(bool)>)> load_show_hidden;
  std::function<void(bool)> store_show_hidden;
  // The panes' folders per host from the last runs, and their replacement.
  std::function<Handle(std::function<void(core::session::files::SavedFolderMap)>)> load_folders;
  std::function<void(core::session::files::SavedFolderMap)> store_folders;
  // The folder jobs journal into; none: transfers run without a journal.
  std::optional<std::filesystem::path> data_dir;
};

// The calls over the installed core bridge.
FilesBackend core_files_backend();

}  // namespace korvane::desktop::workspace::files
