#pragma once
// What folder transfers need remotely: the walk of a folder to download (the
// twin of the local walk, leaving out the same kinds of entries) and making
// sure a folder exists before an upload writes into it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "sftp/browser/browser.h"
#include "sftp/browser/local_tree.h"

namespace korvane::sftp::browser {

struct RemoteTreeFile {
  RemotePath path;
  std::vector<std::string> relative;
  std::optional<std::uint64_t> size;
};

struct RemoteTree {
  std::vector<std::vector<std::string>> folders;
  std::vector<RemoteTreeFile> files;
  std::vector<Skipped> skipped;
};

namespace tree {
asio::awaitable<BrowserResult<RemoteTree>> collect(const Browser& b, const RemotePath& folder);
// MKDIR; an existing folder is fine, anything else there is AlreadyExists.
asio::awaitable<BrowserResult<void>> ensure_dir(const Browser& b, const RemotePath& path);
// The same; true when this call made the folder (it was empty then).
asio::awaitable<BrowserResult<bool>> make_dir(const Browser& b, const RemotePath& path);
// Ok when the path is a folder (links followed); else InvalidPath, or the STAT's error.
asio::awaitable<BrowserResult<void>> require_folder(const Browser& b, const RemotePath& path);
}  // namespace tree

}  // namespace korvane::sftp::browser
