#pragma once
// The local pane's reads, on the core runtime's blocking pool: a folder
// listed, and the entries of folders counted.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/session/files/file_values.h"

namespace korvane::core::session::files {

// A local folder as listed: its canonical path (links resolved once, at the
// choice) and its entries.
struct LocalFolderListing {
  std::string folder;
  Listing listing;
};

// "core.local_io" for a folder that cannot be read (the pane tells only that
// it failed); "core.internal" without the pool.
asio::awaitable<Result<LocalFolderListing>> list_local(std::string folder);

// Names counted in each folder up to 1000, in the order asked; none for one
// that cannot be read.
using EntryCounts = std::vector<std::optional<std::uint32_t>>;
asio::awaitable<Result<EntryCounts>> count_local(std::vector<std::string> folders);

}  // namespace korvane::core::session::files
