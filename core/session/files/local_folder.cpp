/*
 * Runs blocking folder reads on the pool and tells a pool failure apart from a folder that cannot
 * be read.
 */
#include "core/session/files/local_folder.h"

#include <utility>

#include "sftp/browser/blocking.h"
#include "sftp/browser/local.h"
#include "sftp/browser/local_tree.h"

namespace korvane::core::session::files {

namespace sb = sftp::browser;

asio::awaitable<Result<LocalFolderListing>> list_local(std::string folder) {
  auto read = [folder = std::move(folder)]() -> std::optional<LocalFolderListing> {
    // Links are resolved before the listing, so the returned path and the entries describe the
    // same folder.
    auto canonical = sb::local::canonical_folder(folder);
    if (!canonical) return std::nullopt;
    auto l = sb::local::list_dir(*canonical);
    if (!l) return std::nullopt;
    return LocalFolderListing{std::move(*canonical), std::move(*l)};
  };
  auto l = co_await sb::on_pool(std::move(read));
  if (!l) co_return fail(CodedError::internal());
  if (!*l) co_return fail_core(ErrorCode::local_io);
  co_return std::move(**l);
}

asio::awaitable<Result<EntryCounts>> count_local(std::vector<std::string> folders) {
  auto read = [folders = std::move(folders)] {
    EntryCounts out;
    for (const auto& f : folders) {
      auto n = sb::local::count_entries(f);
      // An unreadable folder takes an empty slot instead of failing the call, so results line up
      // with the input: 12 entries, unreadable, empty gives {12, none, 0}.
      out.push_back(n ? std::optional<std::uint32_t>(*n) : std::nullopt);
    }
    return out;
  };
  auto counted = co_await sb::on_pool(std::move(read));
  if (!counted) co_return fail(CodedError::internal());
  co_return std::move(*counted);
}

}  // namespace korvane::core::session::files
