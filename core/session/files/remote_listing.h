#pragma once
// The remote pane's listing: which folder to show (a requested folder, the
// last one shown, the home folder), read whole over the session's browser with
// its links resolved, and flags telling the page when it fell back.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "common/async/semaphore.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "sftp/browser/listing.h"

namespace korvane::core::session {
class SessionRegistry;
}

namespace korvane::core::session::files {

struct RemoteFolderListing {
  std::string folder;
  sftp::browser::Listing listing;
  std::shared_ptr<sftp::browser::Browser> browser;
  bool requested_unavailable = false;
  bool last_folder_unavailable = false;
  // Why the requested folder was not shown: it names no folder, or its
  // listing was refused (the server's permission) or failed otherwise.
  enum class Refused : std::uint8_t { none, missing, denied, failed };
  Refused requested_refused = Refused::none;
};

struct RemoteListRequest {
  std::optional<std::string> requested;    // an absolute path or a "file://" URL
  std::optional<std::string> last_folder;  // shown when `requested` is absent or unusable
  bool fallback_to_home = false;           // a failed `last_folder` is retried once at home
};

// "core.remote_failed" when nothing could be listed; the browser's own errors
// when it cannot be opened.
asio::awaitable<Result<RemoteFolderListing>> list_remote(SessionRegistry& registry, RecordId session,
                                                         RemoteListRequest request, Cancel cancel = {});

// The same choice and reading over an open browser.
asio::awaitable<Result<RemoteFolderListing>> list_remote_on(std::shared_ptr<sftp::browser::Browser> browser,
                                                            RemoteListRequest request);

// A folder text resolved to an existing remote folder (REALPATH, then STAT);
// none for anything else.
asio::awaitable<std::optional<sftp::browser::RemotePath>> resolve_folder(const sftp::browser::Browser& b,
                                                                         std::string_view text);

// Names counted in a remote folder up to 1000 (hidden ones too), holding one
// of `permits` while its folder is open; none when it cannot be read.
asio::awaitable<std::optional<std::uint32_t>> count_remote(std::shared_ptr<sftp::browser::Browser> browser,
                                                           std::shared_ptr<async::Semaphore> permits,
                                                           sftp::browser::RemotePath folder);

}  // namespace korvane::core::session::files
