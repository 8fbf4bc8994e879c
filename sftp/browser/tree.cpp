/*
 * Walks a remote folder breadth first into flat lists of folders, files and skipped entries, and
 * makes or checks single remote folders. The walk keeps a queue of folders still to list: each
 * listing adds its subfolders at the back, so a folder is recorded before anything inside it.
 * Entries that can't be copied are recorded with a reason and the walk goes on, while a failed
 * listing ends it with an error and no partial tree.
 */
#include "sftp/browser/tree.h"

#include <deque>

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;

// Whether a canonical path lies below a canonical folder.
bool below(const RemotePath& folder, const RemotePath& path) {
  const std::string& f = folder.text();
  const std::string& p = path.text();
  // The root already ends in the separator, so the general test below, which expects one right
  // after the folder's text, doesn't fit it.
  if (f == "/") return p.size() > 1 && p[0] == '/';
  // The separator check keeps "/a" from claiming "/ab/c"; the size check leaves out the folder
  // itself.
  return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// The server's canonical form of a path (links resolved), or nothing.
asio::awaitable<std::optional<RemotePath>> canonical(const Browser& b, const RemotePath& path) {
  auto session = b.session;
  auto names = co_await session->realpath(path.text());
  if (!names) co_return std::nullopt;
  auto p = from_realpath(*names);
  if (!p) co_return std::nullopt;
  co_return std::move(*p);
}
}  // namespace

asio::awaitable<BrowserResult<RemoteTree>> tree::collect(const Browser& b, const RemotePath& folder) {
  RemoteTree out;
  struct Pending {
    RemotePath path;
    std::vector<std::string> relative;
  };
  std::deque<Pending> queue;
  queue.push_back({folder, {}});
  std::size_t count = 0;
  auto session = b.session;
  // The walked folder as the server resolves it, asked at the first link.
  std::optional<std::optional<RemotePath>> root;
  while (!queue.empty()) {
    Pending cur = std::move(queue.front());
    queue.pop_front();
    CO_TRY(dir, co_await b.request(cur.path, true));
    CO_TRY(text, dir.handle());
    const std::string handle(text);
    for (;;) {
      auto batch = co_await session->readdir(handle);
      if (!batch) {
        if (batch.error().is_status(proto::kEof)) break;
        co_return std::unexpected(from_client(batch.error()));
      }
      // Only the EOF status ends a listing; an empty batch makes no progress, and accepting it
      // could loop forever.
      if (batch->empty()) co_return fail(K::protocol);
      for (auto& n : *batch) {
        if (n.name == "." || n.name == "..") continue;
        // Counted across all folders and before any skipping, so skipped entries use up the limit
        // too.
        if (++count > kMaxWalkEntries) co_return fail(K::too_many_items);
        if (FileName::is_invalid(n.name)) {
          std::vector<std::string> rel = cur.relative;
          rel.push_back(n.name);
          out.skipped.push_back({std::move(rel), SkipReason::UnsafeName});
          continue;
        }
        CO_TRY(path, RemotePath::join(cur.path, n.name));
        std::vector<std::string> rel = cur.relative;
        rel.push_back(n.name);
        const std::uint32_t type = n.attrs.type();
        if (n.attrs.permissions && type == proto::kTypeFile) {
          out.files.push_back({std::move(path), std::move(rel), n.attrs.size});
        } else if (n.attrs.permissions && type == proto::kTypeDirectory) {
          // The length of rel is the depth: a folder at exactly kMaxWalkDepth is still listed, one
          // deeper is skipped with all it holds.
          if (rel.size() > kMaxWalkDepth) {
            out.skipped.push_back({rel, SkipReason::TooDeep});
            continue;
          }
          out.folders.push_back(rel);
          queue.push_back({std::move(path), std::move(rel)});
        } else if (n.attrs.permissions && type == proto::kTypeSymlink) {
          // A link is never followed out of the folder, as `sftp -r` does not
          // follow it: one whose target lies outside stays behind. One inside
          // is copied from its resolved target, so a link swapped after this
          // check reads nothing else.
          if (!root) root = co_await canonical(b, folder);
          std::optional<RemotePath> target;
          // The outer optional says the root was asked for, the inner whether it resolved. A
          // failed lookup is thus not repeated, and every later link ends up as Special.
          if (*root) target = co_await canonical(b, path);
          if (!target) {
            out.skipped.push_back({rel, SkipReason::Special});
            continue;
          }
          // A link back to the walked folder itself also counts as outside.
          if (!below(**root, *target)) {
            out.skipped.push_back({rel, SkipReason::LinkOutside});
            continue;
          }
          auto t = co_await session->lstat(target->text());
          if (!t) {
            out.skipped.push_back({rel, SkipReason::Special});
          } else if (t->is_directory()) {
            out.skipped.push_back({rel, SkipReason::LinkToFolder});
          } else if (t->is_file()) {
            // The path and size are the target's, but the relative name stays the link's, so the
            // copy appears where the link stood.
            out.files.push_back({std::move(*target), std::move(rel), t->size});
          } else {
            out.skipped.push_back({rel, SkipReason::Special});
          }
        } else {
          out.skipped.push_back({rel, SkipReason::Special});
        }
      }
    }
    auto closed = co_await dir.close();
    CO_VALUE(closed);
  }
  co_return out;
}

asio::awaitable<BrowserResult<bool>> tree::make_dir(const Browser& b, const RemotePath& path) {
  auto session = b.session;
  auto made = co_await session->mkdir(path.text());
  if (made) co_return true;
  // Looking only after mkdir fails leaves no gap between check and creation. The caller gets this
  // lstat's error, not mkdir's; a link to a folder counts as already existing.
  auto st = co_await session->lstat(path.text());
  if (!st) co_return std::unexpected(from_client(st.error()));
  if (st->is_directory()) co_return false;
  co_return fail(K::already_exists);
}

asio::awaitable<BrowserResult<void>> tree::ensure_dir(const Browser& b, const RemotePath& path) {
  auto made = co_await make_dir(b, path);
  CO_VALUE(made);
  co_return BrowserResult<void>{};
}

asio::awaitable<BrowserResult<void>> tree::require_folder(const Browser& b, const RemotePath& path) {
  auto session = b.session;
  // Unlike make_dir's lstat, this follows links, so a link to a folder passes.
  auto st = co_await session->stat(path.text());
  if (!st) co_return std::unexpected(from_client(st.error()));
  if (!st->is_directory()) co_return fail(K::invalid_path);
  co_return BrowserResult<void>{};
}

}  // namespace korvane::sftp::browser
