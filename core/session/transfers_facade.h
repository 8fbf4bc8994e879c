#pragma once
// The waits of a transfer job, each raced against its cancel token (the
// token first), and the checks at a remote target: is something there, what
// is it compared with the local file, and the first free keep-both name.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <optional>

#include "common/async/cancel_wait.h"
#include "common/coded_error.h"
#include "core/session/sftp_handles.h"
#include "sftp/browser/conflict.h"

namespace korvane::core::session::transfers_facade {

using sftp::browser::ConflictKind;

struct LocalFacts {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds
  bool mtime_known = false;
};

// The step's own result, or "core.cancelled" when the token fires first.
template <class T>
asio::awaitable<Result<T>> with_cancel(Cancel cancel, asio::awaitable<Result<T>> step) {
  if (cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  auto r = co_await async::unless_cancelled(std::move(step), std::move(cancel));
  if (!r) co_return fail_core(ErrorCode::cancelled);
  co_return std::move(*r);
}

// The transfer's own client of the session (`only_if_free`: see open_transfer_sftp).
asio::awaitable<Result<TransferClient>> open_transfer_client(SessionRegistry& registry, const RecordId& session,
                                                             Cancel cancel, std::optional<std::int64_t> max_parallel,
                                                             bool only_if_free = false);

// The target's conflict with the local source, on what a look at it
// (sftp::browser::conflict::probe_target) found: none when nothing is there.
// A link is looked through only with `follow_links` (one file the user aimed
// at); in a folder transfer it is not_a_file.
asio::awaitable<sftp::browser::BrowserResult<std::optional<ConflictKind>>> check_conflict_on(
    const sftp::browser::Browser& b, const sftp::browser::RemotePath& target,
    std::optional<sftp::browser::Attrs> found, const LocalFacts& local, bool follow_links);

// The first free sibling for keep-both (2 to 999), or AlreadyExists.
asio::awaitable<sftp::browser::BrowserResult<sftp::browser::RemotePath>> find_keep_both_target(
    const sftp::browser::Browser& b, const sftp::browser::RemotePath& target);

}  // namespace korvane::core::session::transfers_facade
