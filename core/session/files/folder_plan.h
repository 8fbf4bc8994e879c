#pragma once
// A folder transfer read before it starts: the folder tree on its source side
// (links that leave it, special files and unsafe names left out and counted),
// the folders made on the target side, and one file transfer per file.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "sftp/browser/browser.h"
#include "sftp/browser/local_tree.h"

namespace korvane::core::session::files {

struct FolderFile {
  std::string local, remote;  // absolute on each side
  std::optional<std::uint64_t> size;
};

struct FolderPlan {
  std::vector<FolderFile> files;
  std::vector<sftp::browser::Skipped> skipped;  // what stays behind, and why
};

// "core.invalid_input" for a source that is no folder, "core.resource_exhausted"
// past the walk's limit, "core.local_io" when the local side cannot be read;
// the remote tree's failures as the folder-listing conversion gives them
// ("core.transfer_failed" for a folder that cannot be read or made).
asio::awaitable<Result<FolderPlan>> plan_folder_upload(std::shared_ptr<sftp::browser::Browser> browser,
                                                       std::string local_folder, sftp::browser::RemotePath target);
// The download lands in `local_parent`/`name`.
asio::awaitable<Result<FolderPlan>> plan_folder_download(std::shared_ptr<sftp::browser::Browser> browser,
                                                         sftp::browser::RemotePath folder, std::string local_parent,
                                                         std::string name);

}  // namespace korvane::core::session::files
