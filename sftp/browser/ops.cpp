/*
 * Looks up single remote paths and deletes lists of them over the SFTP session. A recursive delete
 * reads the whole tree first, collecting folders and other entries, and only then removes: entries
 * through parallel jobs, then folders one by one, deepest first. Problems with a single path are
 * recorded in the outcome and the delete goes on with the rest, while cancellation is checked
 * between steps and returns what was done so far.
 */
#include "sftp/browser/ops.h"

#include "sftp/browser/local_tree.h"
#include "sftp/browser/workers.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
constexpr std::size_t kMaxDepth = 64;

struct Walk {
  std::vector<RemotePath> folders;  // in the order read; removed in reverse
  std::vector<RemotePath> entries;  // everything else, links included
  std::size_t names = 0;
};
}  // namespace

BrowserError ops::status_error(const proto::ClientError& e) {
  if (e.kind == proto::ClientError::Kind::timeout) return BrowserError::of(K::timeout);
  if (e.is_status(proto::kNoSuchFile)) return BrowserError::of(K::not_found);
  if (e.is_status(proto::kPermissionDenied)) return BrowserError::of(K::permission_denied);
  return BrowserError::of(K::io);
}

asio::awaitable<BrowserResult<Entry>> ops::stat_entry(const Browser& b, const RemotePath& path, bool follow_links) {
  auto session = b.session;
  proto::ClientResult<Attrs> a = proto::client_fail(proto::ClientError::Kind::io);
  if (follow_links)
    a = co_await session->stat(path.text());
  else
    a = co_await session->lstat(path.text());
  if (!a) co_return std::unexpected(status_error(a.error()));
  Entry e = Entry::from_attrs(std::string(path.name()), *a);
  if (e.kind == EntryKind::Symlink) e.link = co_await listing::resolve_link(session, path.text());
  co_return e;
}

namespace {

// Reads one folder completely; false (with the failure recorded) when its
// names cannot be used.
asio::awaitable<bool> read_folder(const Browser& b, const RemotePath& folder, std::vector<proto::NameEntry>& names,
                                  DeleteOutcome& out) {
  auto h = co_await b.request(folder, true);
  if (!h) {
    out.failures.emplace_back(folder, h.error());
    co_return false;
  }
  auto text = h->handle();
  if (!text) {
    out.failures.emplace_back(folder, text.error());
    co_return false;
  }
  const std::string handle(*text);
  auto session = b.session;
  for (;;) {
    // The server ends a listing with an EOF status, so that one error is the normal way out.
    auto batch = co_await session->readdir(handle);
    if (!batch) {
      if (batch.error().is_status(proto::kEof)) break;
      out.failures.emplace_back(folder, ops::status_error(batch.error()));
      co_return false;
    }
    for (auto& n : *batch) names.push_back(std::move(n));
    // The two extra names leave room for . and .., which servers usually list. Tested after each
    // batch, so names can pass the limit by at most one batch.
    if (names.size() > kMaxWalkEntries + 2) {
      out.failures.emplace_back(folder, BrowserError::of(K::too_many_items));
      co_return false;
    }
  }
  (void)co_await h->close();
  co_return true;
}

}  // namespace

asio::awaitable<BrowserResult<DeleteOutcome>> ops::delete_paths(const Browser& b, std::vector<RemotePath> paths,
                                                                bool recursive, Cancel cancel) {
  // Every path is checked before the first is touched, so one bad path refuses the whole list.
  for (const auto& p : paths)
    if (!split_parent(p.text())) co_return fail(K::invalid_path);
  DeleteOutcome out;
  auto session = b.session;
  for (const auto& path : paths) {
    if (cancel.is_cancelled()) {
      out.cancelled = true;
      co_return out;
    }
    auto st = co_await session->lstat(path.text());
    if (!st) {
      out.failures.emplace_back(path, status_error(st.error()));
      continue;
    }
    // Anything but a folder goes here, a link as itself because LSTAT does not follow it. Without
    // recursive a folder gets a plain RMDIR, which servers normally refuse unless it is empty.
    if (!st->is_directory() || !recursive) {
      proto::ClientResult<void> r = proto::client_fail(proto::ClientError::Kind::io);
      if (st->is_directory())
        r = co_await session->rmdir(path.text());
      else
        r = co_await session->remove(path.text());
      if (r)
        ++out.removed;
      else
        out.failures.emplace_back(path, status_error(r.error()));
      continue;
    }

    Walk walk;
    std::vector<std::pair<RemotePath, std::size_t>> stack{{path, 0}};
    while (!stack.empty()) {
      auto [folder, depth] = std::move(stack.back());
      stack.pop_back();
      // Nothing of this path is removed yet, so a cancel during the walk leaves its tree whole.
      if (cancel.is_cancelled()) {
        out.cancelled = true;
        co_return out;
      }
      // The chosen path has depth 0, so depth 64 is still read and 65 is refused. That folder
      // stays, and so its parents normally fail their RMDIR too.
      if (depth > kMaxDepth) {
        out.failures.emplace_back(folder, BrowserError::of(K::too_deep));
        continue;
      }
      // Look again right before opening it: a folder replaced by a link since
      // it was listed is removed as the link, never entered. SFTP version 3
      // has no way to open a folder without following a link, so a swap in the
      // instant between this LSTAT and the OPENDIR stays possible.
      if (depth > 0) {
        auto again = co_await session->lstat(folder.text());
        if (!again) {
          out.failures.emplace_back(folder, status_error(again.error()));
          continue;
        }
        if (!again->is_directory()) {
          walk.entries.push_back(folder);
          continue;
        }
      }
      std::vector<proto::NameEntry> names;
      if (!co_await read_folder(b, folder, names, out)) continue;
      // Recorded only once fully read, and ahead of its children, which is what makes the reverse
      // order below right. A folder that could not be read is not put up for removal.
      walk.folders.push_back(folder);
      for (auto& n : names) {
        if (n.name == "." || n.name == "..") continue;
        // Counts across all folders under one chosen path and starts anew for the next. Passing
        // the limit ends the whole call before anything of this path is removed.
        if (++walk.names > kMaxWalkEntries) co_return fail(K::too_many_items);
        auto child = RemotePath::join(folder, n.name);
        if (!child) {
          out.failures.emplace_back(folder, child.error());
          continue;
        }
        bool is_dir = n.attrs.is_directory();
        // A folder, or an entry listed without permissions to tell its type, is confirmed with
        // LSTAT; other entries skip that round trip.
        if (is_dir || !n.attrs.permissions) {
          auto l = co_await session->lstat(child->text());
          if (!l) {
            out.failures.emplace_back(*child, status_error(l.error()));
            continue;
          }
          is_dir = l->is_directory();
        }
        if (is_dir)
          stack.emplace_back(std::move(*child), depth + 1);
        else
          walk.entries.push_back(std::move(*child));
      }
    }

    // Removals, a few at a time; results land by index.
    struct Removals {
      std::vector<RemotePath> paths;
      std::vector<std::optional<BrowserError>> results;
    };
    auto rm = std::make_shared<Removals>();
    rm->paths = std::move(walk.entries);
    rm->results.resize(rm->paths.size());
    // An empty result alone could mean removed or never started; this flag tells the two apart
    // after a cancel.
    auto started_flags = std::make_shared<std::vector<bool>>(rm->paths.size(), false);
    std::function<asio::awaitable<void>(std::size_t)> job = [rm, session, started_flags](std::size_t i)
        -> asio::awaitable<void> {
      (*started_flags)[i] = true;
      auto r = co_await session->remove(rm->paths[i].text());
      if (!r) rm->results[i] = status_error(r.error());
    };
    std::function<bool()> go = [cancel] { return !cancel.is_cancelled(); };
    if (!co_await run_jobs(rm->paths.size(), kRemoveTasks, std::move(job), std::move(go))) co_return fail(K::io);
    for (std::size_t i = 0; i < rm->paths.size(); ++i) {
      if (!(*started_flags)[i]) continue;
      if (rm->results[i])
        out.failures.emplace_back(rm->paths[i], *rm->results[i]);
      else
        ++out.removed;
    }
    // Comes after the entries, when folders can be empty. With /a and /a/b read in that order,
    // /a/b goes first.
    for (auto it = walk.folders.rbegin(); it != walk.folders.rend(); ++it) {
      if (cancel.is_cancelled()) break;
      auto r = co_await session->rmdir(it->text());
      if (r)
        ++out.removed;
      else
        out.failures.emplace_back(*it, status_error(r.error()));
    }
    // A cancel that arrives during the last removal is still reported as cancelled, with the
    // removals already counted.
    if (cancel.is_cancelled()) {
      out.cancelled = true;
      co_return out;
    }
  }
  co_return out;
}

}  // namespace korvane::sftp::browser
