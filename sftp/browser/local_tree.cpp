/*
 * Reads local folders for listing, counting and uploading, and creates the folders a download
 * needs. Listing and counting open the given path directly, while the walk first turns it into its
 * canonical form and then opens each queued folder through open_dir. The walk sorts what it finds
 * into folders, files and skipped entries; a read failure ends it without a partial result. On the
 * download side, names are checked before they are joined or created.
 */
#include "sftp/browser/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>

#include "sftp/browser/local.h"

namespace korvane::sftp::browser {
namespace {

// The fraction is checked but then dropped, so 12.9 s gives 12000; a time before 1970 gives none.
std::optional<std::int64_t> mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000) return std::nullopt;
  return std::int64_t(st.st_mtim.tv_sec) * 1000;
}
using K = BrowserError::Kind;

std::error_code last_error() { return {errno, std::generic_category()}; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::string joined(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

std::optional<std::int64_t> whole_seconds(const struct timespec& t) {
  if (t.tv_nsec < 0 || t.tv_nsec > 999999999 || t.tv_sec < 0) return std::nullopt;
  return std::int64_t(t.tv_sec);
}

}  // namespace

namespace local {

OsResult<Listing> list_dir(std::string_view folder) {
  if (folder.empty() || folder[0] != '/') return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string path(folder);
  Dir d(::opendir(path.c_str()));
  if (!d) return std::unexpected(last_error());
  const int fd = ::dirfd(d.get());
  Listing l;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno) return std::unexpected(last_error());
      break;
    }
    if (is_dot(e->d_name)) continue;
    if (l.entries.size() >= kMaxListing) {
      l.truncated = true;
      break;
    }
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return std::unexpected(last_error());
    }
    Entry en;
    en.name = e->d_name;
    en.sort_key = sort_key_of(en.name);
    en.size = std::uint64_t(st.st_size);
    en.modified = whole_seconds(st.st_mtim);
    en.permissions = std::uint32_t(st.st_mode);
    en.kind = Entry::kind_of_mode(std::uint32_t(st.st_mode));
    if (en.kind == EntryKind::Symlink) {
      struct stat t {};
      // Follows the link only to learn its target's type; size, time and mode above stay the
      // link's own.
      if (::stat(joined(path, en.name).c_str(), &t) == 0)
        en.link = S_ISREG(t.st_mode) ? LinkTarget::File : S_ISDIR(t.st_mode) ? LinkTarget::Directory : LinkTarget::Other;
      else
        en.link = errno == ENOENT ? LinkTarget::Missing : LinkTarget::Unresolved;
    }
    l.entries.push_back(std::move(en));
  }
  listing::visible(l, ListingOptions{});
  return l;
}

OsResult<std::uint32_t> count_entries(std::string_view folder) {
  if (folder.empty() || folder[0] != '/') return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string path(folder);
  Dir d(::opendir(path.c_str()));
  if (!d) return std::unexpected(last_error());
  std::uint32_t n = 0;
  while (n < kMaxCount) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno) return std::unexpected(last_error());
      break;
    }
    if (!is_dot(e->d_name)) ++n;
  }
  return n;
}

BrowserResult<LocalTree> walk(std::string_view folder) {
  // Links are judged against the folder as it really is; every later open
  // walks that canonical path without following links.
  std::string in(folder);
  char* real = ::realpath(in.c_str(), nullptr);
  if (!real) return fail(K::io);
  LocalTree tree;
  tree.root = real;
  std::free(real);
  // The closing slash keeps siblings out: with root /srv/a, the target /srv/ab/x does not start
  // with /srv/a/. For the root folder an added slash would give //, which no canonical path starts
  // with.
  const std::string inside = tree.root == "/" ? "/" : tree.root + "/";

  struct Pending {
    std::string path;
    std::vector<std::string> relative;
  };
  std::deque<Pending> queue;
  queue.push_back({tree.root, {}});
  std::size_t count = 0;
  while (!queue.empty()) {
    Pending cur = std::move(queue.front());
    queue.pop_front();
    auto fd = open_dir(cur.path);
    if (!fd) return fail(K::io);
    // The stream takes over the descriptor only on success, which is why it is released after the
    // check; otherwise both owners would close it.
    Dir d(::fdopendir(fd->get()));
    if (!d) return fail(K::io);
    (void)fd->release();
    const int dfd = ::dirfd(d.get());
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d.get());
      if (!e) {
        if (errno) return fail(K::io);
        break;
      }
      if (is_dot(e->d_name)) continue;
      // Counts skipped entries too: the 200000th is still taken, the 200001st fails the walk.
      if (++count > kMaxWalkEntries) return fail(K::too_many_items);
      const std::string_view name = e->d_name;
      if (FileName::is_invalid(name)) {
        std::vector<std::string> rel = cur.relative;
        rel.emplace_back(name);
        tree.skipped.push_back({std::move(rel), SkipReason::UnsafeName});
        continue;
      }
      std::string path = joined(cur.path, name);
      std::vector<std::string> rel = cur.relative;
      rel.emplace_back(name);
      struct stat st {};
      // Unlike in list_dir, an entry that vanished since it was read fails the whole walk.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) return fail(K::io);
      if (S_ISLNK(st.st_mode)) {
        char* target = ::realpath(path.c_str(), nullptr);
        if (!target) {
          tree.skipped.push_back({rel, SkipReason::Special});
          continue;
        }
        std::string t(target);
        std::free(target);
        // A prefix test on the resolved target. A link to the walked folder itself lacks the
        // closing slash and counts as outside, except when that folder is /.
        if (t.rfind(inside, 0) != 0) {
          tree.skipped.push_back({rel, SkipReason::LinkOutside});
          continue;
        }
        struct stat ts {};
        if (::stat(t.c_str(), &ts) < 0) {
          tree.skipped.push_back({rel, SkipReason::Special});
        } else if (S_ISDIR(ts.st_mode)) {
          tree.skipped.push_back({rel, SkipReason::LinkToFolder});
        } else if (S_ISREG(ts.st_mode)) {
          // The path to open is the target's, but the relative path keeps the link's own name;
          // size and time are the target's.
          tree.files.push_back({std::move(t), std::move(rel), std::uint64_t(ts.st_size), mtime_ms_of(ts)});
        } else {
          tree.skipped.push_back({rel, SkipReason::Special});
        }
      } else if (S_ISDIR(st.st_mode)) {
        // rel already includes this folder: one at level 64 is still walked, one at level 65 is
        // skipped with all it holds.
        if (rel.size() > kMaxWalkDepth) {
          tree.skipped.push_back({rel, SkipReason::TooDeep});
          continue;
        }
        // Copied before rel is moved into the queue. First in, first out puts each parent ahead of
        // its children in the list.
        tree.folders.push_back(rel);
        queue.push_back({std::move(path), std::move(rel)});
      } else if (S_ISREG(st.st_mode)) {
        tree.files.push_back({std::move(path), std::move(rel), std::uint64_t(st.st_size), mtime_ms_of(st)});
      } else {
        tree.skipped.push_back({rel, SkipReason::Special});
      }
    }
  }
  return tree;
}

}  // namespace local

namespace download {

std::optional<std::string> local_path(std::string_view base, const std::vector<std::string>& names) {
  std::string p(base);
  for (const auto& n : names) {
    if (FileName::is_invalid(n)) return std::nullopt;
    if (!p.empty() && p.back() != '/') p.push_back('/');
    p.append(n);
  }
  return p;
}

bool ensure_dir(std::string_view base, const std::vector<std::string>& names) {
  auto fd = local::open_dir(base);
  if (!fd) return false;
  UniqueFd cur = std::move(*fd);
  for (const auto& n : names) {
    if (FileName::is_invalid(n)) return false;
    // EEXIST says nothing about what stands there; the openat below rejects a file or a link.
    if (::mkdirat(cur.get(), n.c_str(), 0777) < 0 && errno != EEXIST) return false;
    UniqueFd next(::openat(cur.get(), n.c_str(), O_DIRECTORY | O_NOFOLLOW | O_PATH | O_CLOEXEC));
    if (!next) return false;
    // The next level is made relative to this descriptor, so swapping a parent on the path cannot
    // redirect it. Levels made before a failure stay.
    cur = std::move(next);
  }
  return true;
}

}  // namespace download
}  // namespace korvane::sftp::browser
