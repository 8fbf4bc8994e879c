#pragma once
// The last requests on an upload's open file: its attributes, the flush and,
// for a small new file, the close and the look at its path in the same trip.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "sftp/browser/write.h"

namespace korvane::sftp::browser::write {

// FSETSTAT, the fsync where offered and, with `want_attrs`, FSTAT, sent back
// to back: a server takes the requests on one handle in the order sent, so
// they cost one round trip. The FSTAT's attributes (none without).
asio::awaitable<BrowserResult<std::optional<Attrs>>> finish_handle(const Browser& b, const std::string& handle,
                                                                   const Attrs& attrs, bool want_attrs,
                                                                   bool flush = true);

// For a staged file whose data went out in a few writes: those writes' answers
// are not waited for; FSETSTAT, the fsync, FSTAT, CLOSE and an LSTAT of the
// temporary go out right behind them, and every answer is then read in the
// order sent, the first failure winning. Success: the temporary is closed and
// is still the file written (the publish may follow): its attributes. A failure before the
// close removes the temporary while it is still the file written; a failure
// at the close or at the look leaves it (it may no longer be ours).
asio::awaitable<BrowserResult<Attrs>> finish_and_close(const Browser& b, RemoteFile& file,
                                                      std::vector<proto::Client::Pending> writes, const Attrs& attrs,
                                                      bool flush = true);

}  // namespace korvane::sftp::browser::write
