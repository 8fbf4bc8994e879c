#pragma once
// Local folders for the browser: one folder as a listing (the same records as
// the remote pane), an item count up to 1000, the tree walk of a folder
// upload, and the local folders of a folder download. All of it blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sftp/browser/browser_error.h"
#include "sftp/browser/listing.h"

namespace korvane::sftp::browser {

// Why a walk left an entry out.
enum class SkipReason : std::uint8_t {
  LinkToFolder = 0,  // links to folders are never followed
  Special = 1,       // devices, pipes, sockets, dangling links
  UnsafeName = 2,    // a name that can be neither shown nor joined
  TooDeep = 3,       // a folder more than 64 levels below the walked one
  LinkOutside = 4,   // a link that leaves the walked folder (it could send any file of the user)
};

// An entry a walk left out: the names below the walked folder, and why.
struct Skipped {
  std::vector<std::string> relative;
  SkipReason reason = SkipReason::Special;
  bool operator==(const Skipped&) const = default;
};

inline constexpr std::size_t kMaxWalkEntries = 200000;
inline constexpr std::size_t kMaxWalkDepth = 64;
inline constexpr std::uint32_t kMaxCount = 1000;

struct LocalFile {
  std::string path;                   // the file to open: canonical, inside the walked folder
  std::vector<std::string> relative;  // the names below the walked folder (a link's own name last)
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms;  // whole seconds, as a journal records a source's time; none before 1970
};

struct LocalTree {
  std::string root;  // the walked folder, canonical
  std::vector<std::vector<std::string>> folders;
  std::vector<LocalFile> files;
  std::vector<Skipped> skipped;
};

template <class T>
using OsResult = Expected<T, std::error_code>;

namespace local {

// At most 100000 entries (then truncated); links resolved; folders first.
OsResult<Listing> list_dir(std::string_view folder);
// Entries up to 1000 (1000 means 1000 or more).
OsResult<std::uint32_t> count_entries(std::string_view folder);
// Breadth first: folders and files below `folder`, and what was left out.
// Io on any read failure, TooManyItems past 200000 entries.
BrowserResult<LocalTree> walk(std::string_view folder);

}  // namespace local

namespace download {

// `base` with the names appended ("/" between), none when a name is not a
// plain entry name.
std::optional<std::string> local_path(std::string_view base, const std::vector<std::string>& names);
// Makes sure the folders `names` exist below `base`, creating each with mkdirat
// and descending with O_NOFOLLOW, so a planted link cannot redirect later
// writes. True when every level is a real folder afterwards.
bool ensure_dir(std::string_view base, const std::vector<std::string>& names);

}  // namespace download
}  // namespace korvane::sftp::browser
