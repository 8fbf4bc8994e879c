#pragma once
// Remote file operations of the pane: one path as a listing entry, and the
// delete of a list of paths, folders with their whole contents when asked.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <utility>
#include <vector>

#include "common/cancel.h"
#include "sftp/browser/listing.h"

namespace korvane::sftp::browser {

struct DeleteOutcome {
  std::vector<std::pair<RemotePath, BrowserError>> failures;  // in the order they happened
  std::uint32_t removed = 0;
  bool cancelled = false;
};

inline constexpr std::size_t kRemoveTasks = 8;

namespace ops {
// Time-out, NotFound (no such file), PermissionDenied, else Io.
BrowserError status_error(const proto::ClientError& e);

asio::awaitable<BrowserResult<Entry>> stat_entry(const Browser& b, const RemotePath& path, bool follow_links);
// InvalidPath (nothing touched) when a path is the root; TooManyItems when one
// walk counts more than 200000 names; every other failure is recorded per path.
asio::awaitable<BrowserResult<DeleteOutcome>> delete_paths(const Browser& b, std::vector<RemotePath> paths,
                                                          bool recursive, Cancel cancel);
}  // namespace ops

}  // namespace korvane::sftp::browser
