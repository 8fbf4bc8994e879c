/*
 * Keeps objects as plain files below "korvane-vault/v1" in a folder the user configured, a key's
 * "/" becoming directory levels. Each operation opens that root afresh and goes down one directory
 * at a time by descriptor, so a symbolic link below the configured folder is not followed. A write
 * fills a temporary file beside the target, flushes it and then links or renames it into place.
 * Versions are not stored anywhere: folder_version derives them from the file's metadata for
 * listings, reads and writes alike. Opening a back end probes for hard links, and the answer
 * decides how a create-only write is done.
 */
#include "sync/storage/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/async/hop.h"
#include "common/async/runtime.h"

namespace korvane::sync::storage {

namespace {

// O_NOFOLLOW and O_DIRECTORY together refuse both a symbolic link and a plain file under the name,
// which is what keeps the descent inside the root.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

StorageError err(StorageError::Kind k) { return StorageError::of(k); }
std::unexpected<StorageError> fail(int e) { return std::unexpected(storage_error_of_errno(e)); }

// Four random bytes as eight hex digits: 0a ff 00 10 gives "0aff0010". The ninth byte of the
// buffer takes the terminator snprintf writes.
StorageResult<std::string> token() {
  unsigned char b[4];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
    return std::unexpected(StorageError::other_failure("no randomness"));
  char out[9];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  return std::string(out, 8);
}

// One directory below dirfd, never through a symbolic link.
StorageResult<UniqueFd> open_child_dir(int dirfd, const std::string& name, bool create) {
  // An existing name is no failure, as another process may have made the directory a moment
  // before; the openat below decides whether it really is a directory.
  if (create && ::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
  UniqueFd fd(::openat(dirfd, name.c_str(), kDirFlags));
  if (!fd) return fail(errno);
  return fd;
}

// "a/b/c" gives "a", "b", "c", and a key without "/" gives itself. The result has at least one
// element, which locate relies on when it takes the last.
std::vector<std::string> segments(const std::string& key) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = key.find('/', start);
    out.push_back(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

struct Located {
  UniqueFd parent;
  std::string name;
};

// The key's directory as an open descriptor and its file name.
StorageResult<Located> locate(UniqueFd root, const std::string& key, bool create) {
  auto segs = segments(key);
  UniqueFd dir = std::move(root);
  // All but the last segment are opened, each relative to the one before. For "a/b/c" the result
  // is the descriptor of "a/b" and the name "c", which need not exist yet.
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) dir = TRY(open_child_dir(dir.get(), segs[i], create));
  return Located{std::move(dir), std::move(segs.back())};
}

StorageResult<struct stat> stat_at(int dirfd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  return st;
}

// Adds the regular files below dirfd to out, calling itself for subdirectories; rel is the path
// from the root and becomes the key's first part. The first failure ends the loops at each level,
// and list_now then drops what was gathered.
void walk(int dirfd, const std::string& rel, const std::string& prefix, std::vector<ObjectInfo>& out,
          std::optional<StorageError>& failure) {
  // closedir also closes the descriptor given to fdopendir, so it gets a duplicate and dirfd stays
  // with the caller.
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) { failure = storage_error_of_errno(errno); return; }
  DIR* d = ::fdopendir(dup);
  if (!d) { failure = storage_error_of_errno(errno); ::close(dup); return; }
  while (!failure) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero before the call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) failure = storage_error_of_errno(errno);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st{};
    bool have_stat = false;
    // Some file systems do not report the type in the entry, so it is asked for here. What is
    // neither a directory nor a regular file is marked as a link, which the branches below pass
    // over.
    if (type == DT_UNKNOWN) {
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    const std::string key = rel.empty() ? name : rel + "/" + name;
    if (type == DT_DIR) {
      UniqueFd sub(::openat(dirfd, name.c_str(), kDirFlags));
      if (!sub) { failure = storage_error_of_errno(errno); break; }
      walk(sub.get(), key, prefix, out, failure);
    } else if (type == DT_REG) {
      // A file that cannot be examined, for instance because it was deleted since readdir named
      // it, is left out and does not fail the listing.
      if (!have_stat && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode)) continue;
      // A plain text comparison: the prefix "no" matches "notes/a" as well. Directories are
      // entered whether or not they fit the prefix.
      if (key.compare(0, prefix.size(), prefix) != 0) continue;
      out.push_back(ObjectInfo{key, folder_version(st), static_cast<std::uint64_t>(st.st_size)});
    }
  }
  ::closedir(d);
}

}  // namespace

// Codes not named here, such as EIO or the ELOOP of a refused symbolic link, count as unavailable.
StorageError storage_error_of_errno(int e) {
  using K = StorageError::Kind;
  switch (e) {
    case ENOENT: return err(K::not_found);
    case EACCES: case EPERM: return err(K::denied);
    case EEXIST: return err(K::already_exists);
    case ENOSPC: case EDQUOT: return err(K::full);
    case EFBIG: return err(K::too_large);
    default: return err(K::unavailable);
  }
}

// Size, modification time, inode and change time, the times in nanoseconds: 5 bytes modified at 2
// s and 3 ns begin with "5-2000000003-". A replacement of equal size and modification time still
// differs by its inode or change time. A time before 1970 gives no version.
std::optional<std::string> folder_version(const struct stat& st) {
  auto nanos = [](const timespec& t) -> std::optional<unsigned __int128> {
    if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec > 999'999'999) return std::nullopt;
    return static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(t.tv_nsec);
  };
  // std::to_string has no form for 128-bit numbers, so the digits are made by hand, last one
  // first. Zero needs its own case, as the loop would leave the text empty.
  auto text = [](unsigned __int128 v) {
    if (v == 0) return std::string("0");
    std::string s;
    while (v) { s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10))); v /= 10; }
    return s;
  };
  auto m = nanos(st.st_mtim);
  auto c = nanos(st.st_ctim);
  if (!m || !c) return std::nullopt;
  return std::to_string(st.st_size) + "-" + text(*m) + "-" + std::to_string(st.st_ino) + "-" + text(*c);
}

StorageResult<UniqueFd> FolderBackend::open_root(bool create) const {
  // The configured folder itself may be a symbolic link, as O_NOFOLLOW is left out here, and it is
  // not created when missing. Only the two levels below it are made on request.
  UniqueFd base(::open(configured_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return fail(errno);
  UniqueFd vault = TRY(open_child_dir(base.get(), "korvane-vault", create));
  return open_child_dir(vault.get(), "v1", create);
}

StorageResult<std::shared_ptr<FolderBackend>> FolderBackend::open_now(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(err(StorageError::Kind::not_found));
  // Exists just to call open_root; the back end returned at the end is a new one that carries the
  // result of the link test.
  std::shared_ptr<FolderBackend> probe(new FolderBackend(path, false));
  UniqueFd root = TRY(probe->open_root(true));
  const std::string first = ".korvane-probe-" + TRY(token());
  const std::string second = ".korvane-probe-" + TRY(token());
  UniqueFd f(::openat(root.get(), first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!f) return fail(errno);
  f.reset();
  // Not every file system has hard links. The outcome becomes conditional_writes_, on which
  // write_now bases its create-only path; a failure here does not fail the opening.
  const bool links = ::linkat(root.get(), first.c_str(), root.get(), second.c_str(), 0) == 0;
  ::unlinkat(root.get(), second.c_str(), 0);
  ::unlinkat(root.get(), first.c_str(), 0);
  return std::shared_ptr<FolderBackend>(new FolderBackend(path, links));
}

asio::awaitable<StorageResult<std::shared_ptr<FolderBackend>>> FolderBackend::open(std::filesystem::path path) {
  auto rt = async::core_runtime();
  if (!rt) co_return std::unexpected(StorageError::other_failure("worker failed"));
  try {
    // The job owns the path, since it runs on another thread. An exception from it is turned into
    // an error result below.
    auto job = [path = std::move(path)] { return open_now(path); };
    auto r = co_await async::run_blocking(**rt, std::move(job));
    co_return r;
  } catch (...) {
    co_return std::unexpected(StorageError::other_failure("worker failed"));
  }
}

StorageResult<std::vector<ObjectInfo>> FolderBackend::list_now(const std::string& prefix) {
  TRY(validate_prefix(prefix));
  // Nothing is created for a listing, so a root that does not exist yet comes back as not_found
  // and not as an empty list.
  UniqueFd root = TRY(open_root(false));
  std::vector<ObjectInfo> out;
  std::optional<StorageError> failure;
  walk(root.get(), "", prefix, out, failure);
  if (failure) return std::unexpected(*failure);
  return out;
}

StorageResult<ObjectData> FolderBackend::read_now(const std::string& key) {
  TRY(validate_object_key(key));
  auto at = TRY(locate(TRY(open_root(false)), key, false));
  UniqueFd f(::openat(at.parent.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f) return fail(errno);
  struct stat st{};
  // Asked of the open descriptor and not of the name, so size and version belong to the file being
  // read even if a write renames another one over it meanwhile.
  if (::fstat(f.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(err(StorageError::Kind::not_found));
  if (static_cast<std::uint64_t>(st.st_size) > max_object_size) return std::unexpected(err(StorageError::Kind::too_large));
  ObjectData data;
  // The spare byte lets the end be seen without growing: a 10-byte file gets 11 bytes, the first
  // read can fill 10 and the next returns 0. An empty file also gets a buffer of 1, since a read
  // of length 0 would look like the end.
  data.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  // Reading may go one byte past the limit; reaching that byte proves that a file which grew after
  // fstat is too large.
  while (got < max_object_size + 1) {
    if (got == data.bytes.size()) data.bytes.resize(std::min(data.bytes.size() * 2, max_object_size + 1));
    const ssize_t n = ::read(f.get(), data.bytes.data() + got, data.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_object_size) return std::unexpected(err(StorageError::Kind::too_large));
  data.bytes.resize(got);
  data.version = folder_version(st);
  return data;
}

StorageResult<std::string> FolderBackend::write_now(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                                    const WritePrecondition& precondition) {
  using K = StorageError::Kind;
  TRY(validate_object_key(key));
  if (bytes.size() > max_object_size) return std::unexpected(err(K::too_large));
  auto at = TRY(locate(TRY(open_root(true)), key, true));
  const int dir = at.parent.get();
  // In the target's own directory, so that the link or rename stays within one file system. O_EXCL
  // below refuses a temporary name that is already taken.
  const std::string tmp = at.name + ".tmp-" + TRY(token());
  UniqueFd f(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!f) return fail(errno);
  bool tmp_present = true;
  auto cleanup = [&] { if (tmp_present) ::unlinkat(dir, tmp.c_str(), 0); };
  auto failed = [&](StorageError e) -> std::unexpected<StorageError> { cleanup(); return std::unexpected(std::move(e)); };

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(storage_error_of_errno(errno));
    if (n == 0) return failed(err(K::unavailable));
    done += static_cast<std::size_t>(n);
  }
  // The content has to reach the disk before the name points to it; otherwise a crash could leave
  // the object's name on an incomplete file.
  if (::fsync(f.get()) != 0) return failed(storage_error_of_errno(errno));
  // Closed by hand to see a late write error; release() gives the descriptor up so that it is not
  // closed a second time.
  if (::close(f.release()) != 0) return failed(storage_error_of_errno(errno));

  auto rename_in = [&]() -> StorageResult<void> {
    if (::renameat(dir, tmp.c_str(), dir, at.name.c_str()) != 0) return fail(errno);
    tmp_present = false;
    return {};
  };
  StorageResult<void> placed{};
  if (std::holds_alternative<CreateOnly>(precondition)) {
    if (conditional_writes_) {
      // linkat fails with EEXIST when the name is taken, so the check and the placing are one
      // step, and the caller gets already_exists. A rename would replace the existing object.
      if (::linkat(dir, tmp.c_str(), dir, at.name.c_str(), 0) != 0) return failed(storage_error_of_errno(errno));
      if (::unlinkat(dir, tmp.c_str(), 0) != 0) return fail(errno);  // the object is in place
      tmp_present = false;
    } else {
      if (stat_at(dir, at.name)) return failed(err(K::already_exists));
      placed = rename_in();
    }
  } else if (std::holds_alternative<Overwrite>(precondition)) {
    placed = rename_in();
  } else {
    const auto& expected = std::get<IfVersion>(precondition).version;
    auto cur = stat_at(dir, at.name);
    // An object that has vanished no longer has the expected version, so it is a conflict here and
    // not not_found.
    if (!cur) return failed(cur.error().kind == K::not_found ? err(K::conflict) : cur.error());
    const auto v = folder_version(*cur);
    if (!v || *v != expected) return failed(err(K::conflict));
    placed = rename_in();
  }
  if (!placed) return failed(placed.error());
  // Flushes the directory, so that the new name survives a crash as well. From here on the object
  // is in place, and an error no longer means that nothing was written.
  while (::fsync(dir) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  // Read only now because linking, unlinking and renaming can alter the change time, which is part
  // of the version; an earlier value might not match the next listing.
  auto st = TRY(stat_at(dir, at.name));
  auto v = folder_version(st);
  if (!v) return std::unexpected(StorageError::other_failure("no modification time"));
  return *v;
}

// Removing what is not there succeeds, whether the root, a directory on the way or the file itself
// is missing, so a repeated call does no harm. Directories left empty stay.
StorageResult<void> FolderBackend::remove_now(const std::string& key) {
  TRY(validate_object_key(key));
  auto root = open_root(false);
  if (!root) {
    if (root.error().kind == StorageError::Kind::not_found) return {};
    return std::unexpected(root.error());
  }
  auto at = locate(std::move(*root), key, false);
  if (!at) {
    if (at.error().kind == StorageError::Kind::not_found) return {};
    return std::unexpected(at.error());
  }
  if (::unlinkat(at->parent.get(), at->name.c_str(), 0) != 0 && errno != ENOENT) return fail(errno);
  return {};
}

}  // namespace korvane::sync::storage
