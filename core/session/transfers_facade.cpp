/*
 * Opens a transfer's SFTP client under its cancel token, and answers two questions about a remote
 * target: how it conflicts with the local file, and which sibling name is free. The target checks
 * are coroutines that take the browser and path by reference, so the caller must keep both alive
 * until they finish.
 */
#include "core/session/transfers_facade.h"

namespace korvane::core::session::transfers_facade {
namespace {
using sftp::browser::BrowserError;
using sftp::browser::RemotePath;
using K = BrowserError::Kind;
}  // namespace

asio::awaitable<Result<TransferClient>> open_transfer_client(SessionRegistry& registry, const RecordId& session,
                                                             Cancel cancel, std::optional<std::int64_t> max_parallel,
                                                             bool only_if_free) {
  // Creating the awaitable does not start it; with_cancel looks at the token first, so a job
  // already cancelled opens nothing.
  auto step = open_transfer_sftp(registry, session, cancel, max_parallel, false, only_if_free);
  co_return co_await with_cancel(cancel, std::move(step));
}

asio::awaitable<sftp::browser::BrowserResult<std::optional<ConflictKind>>> check_conflict_on(
    const sftp::browser::Browser& b, const RemotePath& target, std::optional<sftp::browser::Attrs> found,
    const LocalFacts& local, bool follow_links) {
  using Out = std::optional<ConflictKind>;
  if (!found) co_return Out();
  auto attrs = std::move(*found);
  if (attrs.is_symlink()) {
    if (!follow_links) co_return Out(ConflictKind::not_a_file);
    auto session = b.session;
    auto st = co_await session->stat(target.text());
    if (!st) {
      // The link itself stands at the target though what it points to is missing, so the answer is
      // not_a_file and not "no conflict". Other stat failures are passed on as errors.
      if (st.error().is_status(sftp::proto::kNoSuchFile)) co_return Out(ConflictKind::not_a_file);
      co_return std::unexpected(sftp::browser::from_client(st.error()));
    }
    attrs = std::move(*st);
  }
  if (!attrs.is_file()) co_return Out(ConflictKind::not_a_file);
  // A time the server did not send stays empty instead of becoming 0, which would compare as a
  // real date.
  std::optional<std::int64_t> remote_mtime;
  if (attrs.mtime) remote_mtime = std::int64_t(*attrs.mtime);
  std::optional<std::int64_t> local_mtime;
  if (local.mtime_known) local_mtime = local.mtime;
  co_return Out(sftp::browser::classify_conflict(true, attrs.size, remote_mtime, local.size, local_mtime));
}

asio::awaitable<sftp::browser::BrowserResult<RemotePath>> find_keep_both_target(const sftp::browser::Browser& b,
                                                                                const RemotePath& target) {
  auto parent = target.parent();
  if (!parent) co_return sftp::browser::fail(K::invalid_path);
  const std::string name(target.name());
  // Tries up to 998 names in turn, one probe at a time. A failed probe ends the search with its
  // error, so it is not mistaken for a free name.
  for (std::uint16_t n = 2; n <= 999; ++n) {
    auto candidate_name = sftp::browser::conflict::keep_both_name(name, n);
    CO_TRY(candidate, RemotePath::join(*parent, CO_VALUE(candidate_name)));
    auto probe = co_await sftp::browser::conflict::probe_target(b, candidate);
    if (!CO_VALUE(probe)) co_return std::move(candidate);
  }
  co_return sftp::browser::fail(K::already_exists);
}

}  // namespace korvane::core::session::transfers_facade
