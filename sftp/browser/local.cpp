/*
 * Opens local files by way of directory descriptors and writes new ones under a partial name that
 * later becomes the target. A PartialFile comes from create or reopen and ends in commit, or in
 * its destructor, which unlinks the partial name unless `keep_` is set. Its names are looked up in
 * the one directory descriptor it holds, so a folder renamed or swapped on the way can't redirect
 * it. `expected_` records the target as it was last seen; empty means that there must be none when
 * commit runs.
 */
#include "sftp/browser/local.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "common/crypto/hash.h"
#include "common/text.h"
#include "sftp/browser/local_faults.h"
#include "sftp/browser/remote_path.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
constexpr std::size_t kNameMax = 255;
// The cut, a dot and 8 hex digits make 241 bytes, which leaves 14 of the 255 for the suffix.
constexpr std::size_t kPartialCut = 232;

// System calls stop at the first NUL, so a name with one inside would reach a different, shorter
// name.
bool has_nul(std::string_view s) { return s.find('\0') != s.npos; }

// `f` must return a negative value and set errno when it fails; only an interrupted call is
// repeated.
template <class F>
int retry(F f) {
  int r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

// "/srv//a/./b/" gives srv, a and b. ".." is kept for the caller to refuse. The views point into
// `path`, which has to outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == path.npos) end = path.size();
    auto c = path.substr(pos, end - pos);
    if (!c.empty() && c != ".") out.push_back(c);
    pos = end + 1;
  }
  return out;
}

bool same_times(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

namespace local {

// Works on the text alone: "/srv//data/x.txt/" gives the folder "/srv/data" and the name "x.txt",
// and "/x" gives "/" and "x". Dot components are refused only at the end; earlier ones stay in the
// folder.
BrowserResult<FolderAndName> split_path(std::string_view path) {
  if (path.empty() || path[0] != '/' || has_nul(path)) return fail(K::invalid_path);
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == path.npos) end = path.size();
    auto c = path.substr(pos, end - pos);
    if (!c.empty()) parts.push_back(c);
    pos = end + 1;
  }
  if (parts.empty() || parts.back() == "." || parts.back() == "..") return fail(K::invalid_path);
  FolderAndName out;
  out.name = std::string(parts.back());
  parts.pop_back();
  out.folder = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.folder.push_back('/');
    out.folder.append(parts[i]);
  }
  return out;
}

BrowserResult<UniqueFd> open_dir(std::string_view folder) {
  if (folder.empty() || folder[0] != '/') return fail(K::invalid_path);
  if (has_nul(folder)) return fail(K::invalid_path);
  auto names = components(folder);
  for (auto n : names)
    if (n == "..") return fail(K::invalid_path);
  // O_PATH needs no read permission on the folders passed through. The last one is opened for
  // reading, because fsync doesn't work on an O_PATH descriptor.
  int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | (names.empty() ? O_RDONLY : O_PATH);
  UniqueFd fd(::open("/", flags));
  if (!fd) return fail(K::io);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::string n(names[i]);
    // One component at a time, since O_NOFOLLOW guards only the last part of a path. A symbolic
    // link at any level is refused this way.
    UniqueFd next(::openat(fd.get(), n.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | (last ? O_RDONLY : O_PATH)));
    if (!next) return fail(K::invalid_path);
    fd = std::move(next);
  }
  return fd;
}

BrowserResult<UniqueFd> open_file(std::string_view folder, std::string_view name) {
  const auto dir = TRY(open_dir(folder));
  if (has_nul(name)) return fail(K::invalid_path);
  std::string n(name);
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the fstat below
  // then refuses it.
  UniqueFd fd(::openat(dir.get(), n.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(K::invalid_path);
  struct stat st {};
  if (::fstat(fd.get(), &st) < 0) return fail(K::io);
  if (!S_ISREG(st.st_mode)) return fail(K::invalid_path);
  return fd;
}

BrowserResult<std::optional<LocalStat>> stat_entry(std::string_view folder, std::string_view name) {
  const auto dir = TRY(open_dir(folder));
  if (has_nul(name)) return fail(K::io);
  std::string n(name);
  struct stat st {};
  if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
    // A missing name is a success with an empty optional, unlike a missing folder, which has
    // already failed above.
    if (errno == ENOENT) return std::optional<LocalStat>();
    return fail(K::io);
  }
  LocalStat s;
  s.is_file = S_ISREG(st.st_mode);
  if (st.st_size >= 0) s.size = std::uint64_t(st.st_size);
  s.modified = std::int64_t(st.st_mtim.tv_sec);
  return std::optional<LocalStat>(s);
}

BrowserResult<std::string> canonical_folder(std::string_view folder) {
  if (folder.empty() || folder[0] != '/' || has_nul(folder)) return fail(K::invalid_path);
  std::string in(folder);
  // Resolves links and dots, so the result can be walked by open_dir, which accepts neither links
  // nor "..".
  char* real = ::realpath(in.c_str(), nullptr);
  if (!real) return fail(K::invalid_path);
  std::string out(real);
  std::free(real);
  struct stat st {};
  if (::stat(out.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) return fail(K::invalid_path);
  return out;
}

std::string partial_name(std::string_view target) {
  std::string out;
  if (target.size() + kPartSuffix.size() <= kNameMax) {
    out.reserve(target.size() + kPartSuffix.size());
    out.append(target);
  } else {
    // The hash covers the whole name, so two long names with the same first 232 bytes still get
    // different partial names.
    auto h = crypto::sha256(as_bytes(target));
    out.append(target.substr(0, kPartialCut));
    out.push_back('.');
    out.append(text::hex_lower(h.data(), 4));
  }
  out.append(kPartSuffix);
  return out;
}

mode_t creation_mask() {
  // Read from /proc because umask() can only tell the mask by setting it, which would affect files
  // other threads create at that moment. Read once; later changes aren't seen.
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    // Used when /proc or the line isn't available.
    return mode_t(022);
  }();
  return mask;
}

std::optional<WipedBytes> read_at(int fd, std::uint64_t off, std::size_t n) { return read_at(fd, off, n, {}); }

std::optional<WipedBytes> read_at(int fd, std::uint64_t off, std::size_t n, WipedBytes room) {
  // What the room held is read over; what lies past the read stays covered
  // by its wipe, which takes the whole allocation.
  WipedBytes b = std::move(room);
  // The room is resized only within its capacity, which keeps its allocation; a smaller one gives
  // way to a new buffer.
  if (b.get().capacity() < n) b = WipedBytes(n);
  else b.get().resize(n);
  std::size_t got = 0;
  // pread may return less than asked, so it is repeated. A result shorter than `n` means the end
  // of the file, while an error gives no result at all.
  while (got < n) {
    ssize_t r = ::pread(fd, b.get().data() + got, n - got, off_t(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += std::size_t(r);
  }
  b.get().resize(got);
  return b;
}

}  // namespace local

// ---- partial files ----

PartialFile& PartialFile::operator=(PartialFile&& o) noexcept {
  // On self-assignment drop() would close, and perhaps unlink, the very file being kept.
  if (this != &o) {
    drop();
    expected_ = std::move(o.expected_);
    partial_ = std::move(o.partial_);
    target_ = std::move(o.target_);
    dir_ = std::move(o.dir_);
    file_ = std::move(o.file_);
    keep_ = o.keep_;
  }
  return *this;
}

PartialFile::~PartialFile() { drop(); }

void PartialFile::drop() {
  // The name is unlinked only while it still leads to the open file, so another file that has
  // taken the name survives.
  if (!keep_ && file_ && dir_ && same_file()) (void)::unlinkat(dir_.get(), partial_.c_str(), 0);
  keep_ = true;  // a moved-from or dropped file removes nothing twice
  file_.reset();
  dir_.reset();
}

bool PartialFile::same_file() const {
  if (!file_ || !dir_ || has_nul(partial_)) return false;
  struct stat a {}, b {};
  if (::fstat(file_.get(), &a) < 0) return false;
  if (::fstatat(dir_.get(), partial_.c_str(), &b, AT_SYMLINK_NOFOLLOW) < 0) return false;
  // Device and inode together identify a file; the inode alone is unique only within one file
  // system.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

BrowserResult<void> PartialFile::refresh_expected() {
  if (!dir_) return fail(K::invalid_path);
  struct stat st {};
  if (::fstatat(dir_.get(), target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
    if (errno != ENOENT) return fail(K::io);
    expected_.reset();
    return {};
  }
  // Leaves `expected_` as it was, so a failed refresh doesn't loosen the check in commit.
  if (!S_ISREG(st.st_mode)) return fail(K::invalid_path);
  expected_ = st;
  return {};
}

BrowserResult<void> PartialFile::keep(bool keep, bool sync_folder) {
  if (!file_) return fail(K::invalid_path);
  if (keep) {
    // Keeping makes sense only while the name still leads to this file. Passing false just lets
    // the destructor remove it again.
    if (!same_file()) return fail(K::changed);
    if (sync_folder && ::fsync(dir_.get()) < 0) return fail(K::io);
  }
  keep_ = keep;
  return {};
}

BrowserResult<PartialFile> PartialFile::create(std::string_view folder, std::string_view target, bool replace) {
  auto dir = TRY(local::open_dir(folder));
  if (has_nul(target)) return fail(K::io);
  PartialFile p;
  p.target_ = std::string(target);
  struct stat st {};
  if (::fstatat(dir.get(), p.target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!replace) return fail(K::already_exists);
    if (!S_ISREG(st.st_mode)) return fail(K::invalid_path);
    // Remembered so that commit can tell whether this same target is still there, unchanged.
    p.expected_ = st;
  } else if (errno != ENOENT) {
    return fail(K::io);
  }
  p.partial_ = local::partial_name(target);
  // O_EXCL makes a partial file left from an earlier run an error here; picking it up again is the
  // task of reopen.
  UniqueFd f(::openat(dir.get(), p.partial_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) return fail(K::io);
  p.dir_ = std::move(dir);
  p.file_ = std::move(f);
  // Set last: on the early returns above `p` holds no file yet, so its destructor has nothing to
  // remove.
  p.keep_ = false;
  return p;
}

BrowserResult<PartialFile> PartialFile::reopen(std::string_view folder, std::string_view target,
                                               const PartialIdentity& expected) {
  auto dir = TRY(local::open_dir(folder));
  if (has_nul(target)) return fail(K::io);
  PartialFile p;
  p.target_ = std::string(target);
  p.partial_ = local::partial_name(target);
  struct stat st {};
  // The target must not exist, so `expected_` stays empty and commit takes the path that refuses
  // to replace.
  if (::fstatat(dir.get(), p.target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(K::already_exists);
  if (errno != ENOENT) return fail(K::io);
  if (::fstatat(dir.get(), p.partial_.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
    return fail(errno == ENOENT ? K::missing_partial : K::io);
  if (!S_ISREG(st.st_mode)) return fail(K::changed);
  UniqueFd f(::openat(dir.get(), p.partial_.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!f) return fail(K::io);
  // Taken from the open descriptor, because the name may have changed hands since the check above.
  const auto id = TRY(transfers::partial_identity(f.get()));
  if (!id.matches(expected)) return fail(K::changed);
  p.dir_ = std::move(dir);
  p.file_ = std::move(f);
  // If the work stops again, the destructor leaves the partial file for another attempt.
  p.keep_ = true;
  return p;
}

BrowserResult<void> PartialFile::commit(PartialFile p, std::optional<std::uint32_t> permissions,
                                        std::optional<std::uint32_t> mtime, bool sync_folder) {
  if (!p.file_) return fail(K::invalid_path);
  if (permissions) {
    // Never setuid, setgid or sticky, never writable by others, and no more
    // than the user's creation mask allows.
    const mode_t mode = mode_t(*permissions) & 0755 & ~local::creation_mask();
    // With a mask of 027, a requested 0666 becomes 0644 and then 0640.
    if (retry([&] { return ::fchmod(p.file_.get(), mode); }) < 0) return fail(K::io);
  }
  if (mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(*mtime);
    times[1].tv_nsec = 0;
    if (::futimens(p.file_.get(), times) < 0) return fail(K::io);
  }
  // The data reaches the disk before the rename; otherwise a crash could leave the target's name
  // on incomplete content.
  if (retry([&] { return ::fsync(p.file_.get()); }) < 0) return fail(K::io);
  // From here a failure removes the partial file (while it is still ours).
  p.keep_ = false;
  if (!p.same_file()) return fail(K::changed);
  const int dir = p.dir_.get();
  if (!p.expected_) {
    if (local::faults::rename_noreplace(dir, p.partial_.c_str(), dir, p.target_.c_str()) < 0) {
      if (errno == EEXIST) return fail(K::already_exists);
      if (errno != EINVAL && errno != ENOSYS) return fail(K::io);
      // File systems without RENAME_NOREPLACE (NFS, CIFS, FUSE): a hard link
      // refuses an existing target the same way; then the partial name goes.
      if (::linkat(dir, p.partial_.c_str(), dir, p.target_.c_str(), 0) < 0)
        return fail(errno == EEXIST ? K::already_exists : K::io);
      if (::unlinkat(dir, p.partial_.c_str(), 0) < 0) return fail(K::io);
    }
  } else {
    struct stat now {};
    if (::fstatat(dir, p.target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) < 0)
      return fail(errno == ENOENT ? K::changed : K::io);
    const struct stat& was = *p.expected_;
    // The change time is compared too, as it moves even when a writer sets the modification time
    // back.
    if (now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_size != was.st_size ||
        !same_times(now.st_mtim, was.st_mtim) || !same_times(now.st_ctim, was.st_ctim))
      return fail(K::changed);
    if (::renameat(dir, p.partial_.c_str(), dir, p.target_.c_str()) < 0) return fail(K::io);
  }
  p.keep_ = true;  // its name is gone
  // Makes the rename itself durable. An error here comes when the target already has its new
  // content.
  if (sync_folder && ::fsync(dir) < 0) return fail(K::io);
  return {};
}

// ---- identity ----

BrowserResult<PartialIdentity> transfers::partial_identity(int fd) {
  struct statx sx {};
  PartialIdentity id;
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, not about a name.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    // A second hard link would let the file be changed under another name, so exactly one is
    // required.
    if (!S_ISREG(sx.stx_mode) || sx.stx_ino == 0 || sx.stx_nlink != 1) return fail(K::changed);
    // Packed into the same form as st_dev, so that identities from both branches can be compared.
    id.volume = std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.file = sx.stx_ino;
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_nsec < 1000000000u && sx.stx_btime.tv_sec >= 0) {
      // Nanoseconds pass 64 bits after about 18446744073 seconds, so the product is made in 128
      // bits and a larger one is left out.
      unsigned __int128 ns = (unsigned __int128)(std::uint64_t(sx.stx_btime.tv_sec)) * 1000000000u + sx.stx_btime.tv_nsec;
      if (ns <= UINT64_MAX) id.created_ns = std::uint64_t(ns);
    }
    return id;
  }
  // Only a system without statx goes on to fstat, whose identity has no creation time.
  if (errno != ENOSYS) return fail(K::io);
  struct stat st {};
  if (::fstat(fd, &st) < 0) return fail(K::io);
  if (!S_ISREG(st.st_mode) || st.st_ino == 0 || st.st_nlink != 1) return fail(K::changed);
  id.volume = std::uint64_t(st.st_dev);
  id.file = std::uint64_t(st.st_ino);
  return id;
}

}  // namespace korvane::sftp::browser
