/*
 * Finds the folder a pane should show and reads it, and counts the entries of single folders.
 * list_remote_on tries the requested folder, then the last one, then the home, as far as the
 * request allows; flags in the result tell which earlier choice was given up, and the browser is
 * handed over with the listing. Counting works on raw readdir batches under a permit, without
 * building a listing.
 */
#include "core/session/files/remote_listing.h"

#include "core/session/sftp_handles.h"
#include "sftp/browser/local_tree.h"
#include "ssh/connection/directory_report.h"

namespace korvane::core::session::files {
namespace {

namespace sb = sftp::browser;

constexpr sb::ListingOptions kPaneOrder{};  // name, ascending, folders first, hidden left out

using Refused = RemoteFolderListing::Refused;

asio::awaitable<std::optional<sb::Listing>> read_folder(const sb::Browser& b, const sb::RemotePath& folder,
                                                       Refused* why = nullptr) {
  auto l = co_await sb::listing::list(b, folder, kPaneOrder);
  if (!l) {
    if (why) *why = l.error().kind == sb::BrowserError::Kind::permission_denied ? Refused::denied : Refused::failed;
    co_return std::nullopt;
  }
  co_return std::move(*l);
}

}  // namespace

asio::awaitable<std::optional<sb::RemotePath>> resolve_folder(const sb::Browser& b, std::string_view text) {
  auto path = ssh::parse_file_url_path(text);
  if (!path) co_return std::nullopt;
  auto names = co_await b.session->realpath(*path);
  if (!names) co_return std::nullopt;
  auto canonical = sb::from_realpath(*names);
  if (!canonical) co_return std::nullopt;
  // The stat goes to the canonical path, so a link to a folder is accepted and the pane gets the
  // folder's real path.
  auto st = co_await b.session->stat(canonical->text());
  if (!st || !st->is_directory()) co_return std::nullopt;
  co_return std::move(*canonical);
}

asio::awaitable<Result<RemoteFolderListing>> list_remote_on(std::shared_ptr<sb::Browser> browser,
                                                            RemoteListRequest request) {
  RemoteFolderListing out;
  std::optional<sb::RemotePath> resolved;
  if (request.requested) {
    resolved = co_await resolve_folder(*browser, *request.requested);
    out.requested_unavailable = !resolved;
    if (!resolved) out.requested_refused = Refused::missing;
  }
  // A requested folder that cannot be read leaves the pane where it was, saying why.
  if (resolved && request.last_folder) {
    // With a last folder to return to, a failed read is kept as a reason. Without one, the
    // requested folder is read further down and its failure fails the call.
    Refused why = Refused::none;
    auto listing = co_await read_folder(*browser, *resolved, &why);
    if (listing) {
      out.folder = resolved->text();
      out.listing = std::move(*listing);
      out.browser = std::move(browser);
      co_return out;
    }
    // From here on the request counts as unresolved, which lets the last folder take over.
    resolved.reset();
    out.requested_unavailable = true;
    out.requested_refused = why;
  }
  std::optional<sb::RemotePath> last;
  if (!resolved && request.last_folder) {
    auto p = sb::RemotePath::from_server(*request.last_folder);
    if (p) last = std::move(*p);
  }
  const bool home_retry = request.fallback_to_home && !resolved && request.last_folder.has_value();
  const sb::RemotePath target = resolved ? *resolved : last ? *last : browser->home;
  // A last folder that is not even a path counts as one that failed to list.
  std::optional<sb::Listing> listing;
  if (resolved || last || !request.last_folder) listing = co_await read_folder(*browser, target);
  if (listing) {
    out.folder = target.text();
    out.listing = std::move(*listing);
    out.browser = std::move(browser);
    co_return out;
  }
  if (home_retry && browser->home.text() != target.text()) {
    listing = co_await read_folder(*browser, browser->home);
    if (listing) {
      // The path is read before the browser is moved into the result; after the move the pointer
      // is empty.
      out.folder = browser->home.text();
      out.listing = std::move(*listing);
      out.browser = std::move(browser);
      // May be set together with requested_unavailable: request denied, last folder gone, home
      // readable.
      out.last_folder_unavailable = true;
      co_return out;
    }
  }
  co_return fail_core(ErrorCode::remote_failed);
}

asio::awaitable<Result<RemoteFolderListing>> list_remote(SessionRegistry& registry, RecordId session,
                                                         RemoteListRequest request, Cancel cancel) {
  CO_TRY(handle, co_await open_sftp_browser(registry, session, std::move(cancel)));
  auto browser = handle->browser;
  co_return co_await list_remote_on(std::move(browser), std::move(request));
}

asio::awaitable<std::optional<std::uint32_t>> count_remote(std::shared_ptr<sb::Browser> browser,
                                                           std::shared_ptr<async::Semaphore> permits,
                                                           sb::RemotePath folder) {
  // Held until the count ends, so the semaphore bounds how many folders are read at once.
  auto permit = co_await permits->acquire();
  if (!permit) co_return std::nullopt;
  auto handle = co_await browser->request(folder, true);
  if (!handle) co_return std::nullopt;
  auto h = handle->handle();
  if (!h) co_return std::nullopt;
  const std::string text(*h);
  std::uint32_t count = 0;
  bool ok = true;
  while (ok && count < sb::kMaxCount) {
    auto batch = co_await browser->session->readdir(text);
    if (!batch) {
      // SFTP ends a directory with an EOF status, so this error is the normal end and any other
      // spoils the count.
      ok = batch.error().is_status(sftp::proto::kEof);
      break;
    }
    if (batch->empty()) {
      // An empty batch without EOF would let the loop run on without progress, so it counts as a
      // failure.
      ok = false;
      break;
    }
    for (const auto& n : *batch) {
      if (n.name == "." || n.name == "..") continue;
      if (sb::FileName::is_invalid(n.name)) {
        ok = false;
        break;
      }
      // With a cap of 1000 and batches of 300 countable names, the 100th name of the fourth batch
      // stops both loops.
      if (++count >= sb::kMaxCount) break;
    }
  }
  // Closed on failure too, so the server's handle is given back; a failed close also voids the
  // count.
  auto closed = co_await handle->close();
  if (!ok || !closed) co_return std::nullopt;
  co_return count;
}

}  // namespace korvane::core::session::files
