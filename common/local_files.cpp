/*
 * Reads a chosen file, finds the vault folder and opens transfer journals. Where a file is opened,
 * the checks run on its descriptor, so check and use concern the same file even if the path
 * changes meanwhile. A journal is reached step by step from its base folder and returned locked.
 * Descriptors and directory handles close themselves on every early return.
 */
#include "common/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/text.h"

namespace korvane {
namespace {

CodedError from_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return CodedError::core(ErrorCode::not_found);
    case EACCES:
    case EPERM: return CodedError::core(ErrorCode::permission_denied);
    default: return CodedError::core(ErrorCode::local_io);
  }
}

// Repeats an fsync that a signal interrupted; other failures go back to the caller.
int fsync_retry(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

struct DirCloser {
  void operator()(DIR* d) const { if (d) ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

}  // namespace

Result<std::string> read_chosen_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM) return fail(from_errno(err));
    return fail_core(ErrorCode::internal);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) < 0) return fail_core(ErrorCode::internal);
  if (!S_ISREG(st.st_mode)) return fail_core(ErrorCode::invalid_input);
  if (st.st_size < 0 || std::uint64_t(st.st_size) > max_bytes) return fail_core(ErrorCode::invalid_input);
  // Room for what the size promised and one byte more, which tells a file
  // that grew since from one that ends at the limit.
  const std::size_t room = std::min<std::uint64_t>(std::uint64_t(st.st_size), max_bytes) + 1;
  std::string out(room, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (out.size() > max_bytes) break;
      // Doubles the buffer, but not past one byte over the limit: with a limit of 100 and a file
      // of 10 bytes that keeps growing, it goes 11, 22, 44, 88, 101, and reading stops there.
      out.resize(std::min<std::size_t>(max_bytes + 1, out.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_core(ErrorCode::internal);
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > max_bytes) return fail_core(ErrorCode::invalid_input);
  out.resize(got);
  return out;
}

std::optional<std::filesystem::path> home_dir_from(const EnvLookup& getenv_fn) {
  // A HOME that is relative or not UTF-8 does not end the search; USERPROFILE is tried next.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = getenv_fn(name);
    if (!v) continue;
    std::string_view s(v);
    if (text::is_valid_utf8(s) && s.starts_with('/')) return std::filesystem::path(std::string(s));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> home_dir() {
  return home_dir_from([](const char* n) { return std::getenv(n); });
}

Result<std::optional<RecordId>> vault_dir::locate(const std::filesystem::path& data_dir, const SettleJoin& settle) {
  const auto v = data_dir / "vault";
  if (settle && !settle(v)) return fail_core(ErrorCode::local_io);  // whatever its own error was
  errno = 0;
  DirPtr d(::opendir(v.c_str()));
  if (!d) {
    if (errno == ENOENT) return std::optional<RecordId>();
    return fail_core(ErrorCode::local_io);
  }
  std::optional<RecordId> found;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    auto* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return fail_core(ErrorCode::local_io);
      break;
    }
    std::string_view name = e->d_name;
    if (!text::is_valid_utf8(name)) continue;
    auto id = RecordId::parse(name);
    if (!id) continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type. The entry is then examined without following links,
    // and whatever is not a directory, a symlink too, counts as a regular file and is refused
    // below.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) return fail_core(ErrorCode::local_io);
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (found) return fail_core(ErrorCode::invalid_input);
    if (type != DT_DIR) return fail_core(ErrorCode::invalid_input);
    found = *id;
  }
  return found;
}

Result<UniqueFd> transfer_journal::open_file(const std::filesystem::path& base, const RecordId& id, bool create) {
  UniqueFd b(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!b) return fail_core(ErrorCode::local_io);
  if (create) {
    if (::mkdirat(b.get(), "transfers", 0700) == 0) {
      // A new folder's entry lives in its parent, so the parent is synced; otherwise a crash could
      // lose the folder.
      if (fsync_retry(b.get()) < 0) return fail_core(ErrorCode::local_io);
    } else if (errno != EEXIST) {
      return fail_core(ErrorCode::local_io);
    }
  }
  UniqueFd t(::openat(b.get(), "transfers", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!t) return fail_core(ErrorCode::local_io);
  struct stat dst {};
  if (::fstat(t.get(), &dst) < 0 || (dst.st_mode & 0077) != 0) return fail_core(ErrorCode::local_io);
  const std::string name = id.to_string() + ".jsonl";
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // O_EXCL makes an existing journal an error, reported as local_io; already_exists means a
  // journal that is locked elsewhere.
  if (create) flags |= O_CREAT | O_EXCL;
  UniqueFd f(::openat(t.get(), name.c_str(), flags, 0600));
  if (!f) return fail_core(ErrorCode::local_io);
  struct stat fst {};
  // A second hard link would let the journal be reached under another name, so exactly one is
  // accepted.
  if (::fstat(f.get(), &fst) < 0 || !S_ISREG(fst.st_mode) || (fst.st_mode & 0077) != 0 || fst.st_nlink != 1 ||
      fst.st_uid != dst.st_uid)
    return fail_core(ErrorCode::local_io);
  // The lock belongs to the open file, so it lasts until the returned descriptor and its
  // duplicates are closed.
  if (::flock(f.get(), LOCK_EX | LOCK_NB) < 0) {
    if (errno == EWOULDBLOCK) return fail_core(ErrorCode::already_exists);
    return fail_core(ErrorCode::local_io);
  }
  if (create && fsync_retry(t.get()) < 0) return fail_core(ErrorCode::local_io);
  return f;
}

}  // namespace korvane
