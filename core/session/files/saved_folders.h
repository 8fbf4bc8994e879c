#pragma once
// The folders the Files page's panes showed last, per saved host ("" for the
// local pane without a session), kept across runs in one small file of the
// data folder. A file that does not read is taken for none.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"

namespace korvane::core::session::files {

struct SavedFolders {
  std::string local;
  std::optional<std::string> remote;
  bool operator==(const SavedFolders&) const = default;
};
using SavedFolderMap = std::map<std::string, SavedFolders>;

// At most this many hosts are read back.
inline constexpr std::size_t kMaxSavedFolderHosts = 256;

SavedFolderMap load_saved_folders(const std::filesystem::path& data_dir);
// Replaces the file whole (written aside, then renamed).
Result<void> store_saved_folders(const std::filesystem::path& data_dir, const SavedFolderMap& folders);
// The same on the blocking pool. Writes are taken in turn: the last one stays.
asio::awaitable<SavedFolderMap> read_saved_folders(std::filesystem::path data_dir);
asio::awaitable<Result<void>> write_saved_folders(std::filesystem::path data_dir, SavedFolderMap folders);

}  // namespace korvane::core::session::files
