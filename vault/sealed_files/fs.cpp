/*
 * Does the vault's file work directly on POSIX calls and turns their failures into error results.
 * Writes go to a temporary file that is flushed, moved to the target's name and followed by a
 * flush of the folder. The folder lock is two flocks taken in order, the folder first and then
 * LOCK, each confirmed by comparing the descriptor's device and inode with what the path names
 * now. Creation locks are also entered in a process-wide registry behind g_held_mutex, so a thread
 * that holds one can ask for it again. Writes, flushes and renames pass a fault counter first,
 * which lets tests fail a chosen call.
 */
#include "vault/sealed_files/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "common/local_files.h"

#ifndef RENAME_NOREPLACE
// For C library headers that lack the name; the value is the kernel's own flag bit.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace korvane::vault::sealed_files {
namespace {
constexpr auto kStorage = VaultError::Kind::storage_failed;

// c_str() ends at the first NUL, so "/tmp/a\0b" would reach the system as "/tmp/a", a different
// file.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// O_CLOEXEC matters for the lock descriptors: a flock lasts while any copy of the descriptor stays
// open, so a program started with an inherited copy would keep the vault locked.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a regular file without waiting on a FIFO or device and without
// making a terminal ours; anything else is refused.
int open_regular(const char* path, int flags, mode_t mode = 0) {
  int fd = open_retry(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return fd;
  // The type is read from the open descriptor, so the file checked is the file used even if the
  // path changes meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// File and folder flushes share one fault count: in an atomic write the first hit is the temporary
// file, the second the parent folder.
int fsync_retry(int fd) {
  if (faults::hit(faults::Op::fsync)) { errno = EIO; return -1; }
  int r;
  do r = ::fsync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

// remaining counts down to the first call that fails, times counts the failures still to give, and
// on gates both.
struct Armed {
  std::atomic<bool> on{false};
  std::atomic<int> remaining{0};
  std::atomic<int> times{0};
};
Armed g_armed[static_cast<int>(faults::Op::count_)];
}  // namespace

namespace faults {
void arm_also(Op op, int nth, int times) {
  auto& a = g_armed[static_cast<int>(op)];
  a.remaining.store(nth);
  a.times.store(times);
  a.on.store(true);
}
void arm(Op op, int nth, int times) {
  disarm();
  arm_also(op, nth, times);
}
// Clears only the switches; the counters keep their old values until arm_also stores new ones.
void disarm() {
  for (auto& a : g_armed) a.on.store(false);
}
// With nth 2 and times 1, the first call takes remaining from 2 to 1 and passes; the second finds
// 1, uses up times, turns the switch off and fails. With a larger times, remaining drops to zero
// and below, so the following calls fail too until times runs out.
bool hit(Op op) noexcept {
  auto& a = g_armed[static_cast<int>(op)];
  if (!a.on.load(std::memory_order_relaxed)) return false;
  if (a.remaining.fetch_sub(1) > 1) return false;
  if (a.times.fetch_sub(1) <= 1) a.on.store(false);
  return true;
}
}  // namespace faults

std::unexpected<VaultError> storage_error(const fs::path& path) {
  auto e = VaultError::of(kStorage);
  e.path = path.string();
  return std::unexpected(std::move(e));
}

// The limit is inclusive and tested twice: on the size from fstat, which refuses a large file
// before memory is reserved, and on the bytes read, as the file may grow in between.
VaultResult<crypto::Bytes> read_file(const fs::path& path, std::size_t limit) {
  if (has_nul(path)) return verr(kStorage);
  UniqueFd fd(open_regular(path.c_str(), O_RDONLY));
  if (!fd) return storage_error(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return storage_error(path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return verr(VaultError::Kind::input_too_large);
  crypto::Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    // Asks for at most one byte past the limit, enough to notice an overrun. With limit 100 and a
    // 100-byte file the first read asks for 101 and gets 100, the next asks for 1 and gets 0, the
    // end.
    std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return storage_error(path);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > limit) return verr(VaultError::Kind::input_too_large);
  }
  return out;
}

// A read-only open is enough to flush and also works for a folder, which cannot be opened for
// writing.
VaultResult<void> fsync_path(const fs::path& path) {
  if (has_nul(path)) return verr(kStorage);
  UniqueFd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) return storage_error(path);
  if (fsync_retry(fd.get()) != 0) return storage_error(path);
  return {};
}

// The target changes only at the rename or link, so an earlier failure leaves its old content. If
// the folder flush after it fails, the call fails with *replaced already true. Nothing here sets
// *replaced to false; the caller must start it that way.
VaultResult<void> write_file_atomic(const fs::path& target, crypto::ByteView bytes, bool* replaced,
                                    bool keep_existing) {
  // The last flush needs the parent folder, so a bare name such as "noparent" is refused.
  if (has_nul(target) || !target.has_parent_path() || !target.has_filename()) return verr(kStorage);
  auto name = target.filename();
  if (name == "." || name == "..") return storage_error(target);
  fs::path tmp = target;
  tmp += ".tmp";
  // O_EXCL makes an existing temporary an error. This return comes before cleanup is defined, so a
  // file this call did not create stays where it is.
  UniqueFd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd) return storage_error(tmp);
  auto cleanup = [&] {
    fd.reset();
    ::unlink(tmp.c_str());
    return storage_error(target);
  };
  std::size_t off = 0;
  while (off < bytes.size()) {
    if (faults::hit(faults::Op::write)) return cleanup();
    ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return cleanup();
    // write may take fewer bytes than asked; the next round goes on from off.
    off += static_cast<std::size_t>(n);
  }
  // The bytes must be on disk before the name points to them; otherwise a crash could leave the
  // target empty or cut short.
  if (fsync_retry(fd.get()) != 0) return cleanup();
  // release gives up ownership first, so cleanup does not close the same descriptor number again.
  if (::close(fd.release()) != 0) return cleanup();
  if (keep_existing) {
    int e = rename_noreplace(tmp, target);
    if (e == EINVAL) {
      // A file system without RENAME_NOREPLACE: link(2) never replaces either.
      if (::link(tmp.c_str(), target.c_str()) != 0) return cleanup();
      ::unlink(tmp.c_str());  // the target holds the bytes; a left temporary goes at the next open
      e = 0;
    }
    if (e != 0) return cleanup();
  } else if (faults::hit(faults::Op::rename) || ::rename(tmp.c_str(), target.c_str()) != 0) {
    return cleanup();
  }
  if (replaced) *replaced = true;
  if (!fsync_path(target.parent_path())) return storage_error(target.parent_path());  // the temporary is gone already
  return {};
}

VaultResult<void> ensure_dir(const fs::path& path) {
  if (has_nul(path)) return verr(kStorage);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  fs::path cur;
  // For "a/b/c" this makes a, a/b and a/b/c. A part that exists, or that another process makes at
  // the same moment, gives EEXIST and is passed over. A plain file gives EEXIST too, so the check
  // after the loop decides.
  for (const auto& part : path) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return storage_error(cur);
  }
  if (!fs::is_directory(path, ec)) return storage_error(path);
  return {};
}

namespace {
using Deadline = std::chrono::steady_clock::time_point;

// Whether `fd` is the regular file dir/LOCK (same device and inode).
bool holds_file_at(const fs::path& dir, const UniqueFd& fd) {
  const fs::path path = dir / "LOCK";
  struct stat held {}, at_path {};
  return fd && ::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &at_path) == 0 && S_ISREG(at_path.st_mode) &&
         same_file(held, at_path);
}

// stat follows links, so dir may itself be a link to the folder; holds_file_at uses lstat and
// accepts no link as LOCK.
bool is_folder_at(const fs::path& dir, const UniqueFd& fd) {
  struct stat held {}, at_path {};
  return fd && ::fstat(fd.get(), &held) == 0 && ::stat(dir.c_str(), &at_path) == 0 && same_file(held, at_path);
}
// Exclusive flock on `fd`, retried until `deadline`; EWOULDBLOCK past it.
bool flock_until(int fd, Deadline deadline) {
  // Tries before looking at the clock, so a deadline of now means one attempt. Callers tell a held
  // lock from other failures by errno.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Opens (creating) dir/LOCK and takes it; the file at the path when done.
VaultResult<UniqueFd> lock_file(const fs::path& dir, Deadline deadline) {
  const fs::path lock = dir / "LOCK";
  for (int attempt = 0;; ++attempt) {
    // Never through a link: the mode repair at open would reach its target.
    UniqueFd fd(open_regular(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
    if (!fd) return storage_error(lock);
    if (!flock_until(fd.get(), deadline)) {
      if (errno == EWOULDBLOCK) return verr(VaultError::Kind::already_open);
      return storage_error(lock);
    }
    // A lock on a file no longer at the path keeps no one out.
    if (holds_file_at(dir, fd)) return fd;
    // The first mismatch opens the path again, the second gives up. Leaving a round closes fd and
    // so drops the lock on the stale file.
    if (attempt == 1) return storage_error(lock);
  }
}

}  // namespace

VaultResult<DirLock> lock_dir(const fs::path& dir) {
  if (has_nul(dir / "LOCK")) return verr(kStorage);
  // One deadline covers both locks, so the 250 ms are not spent twice.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  DirLock out;
  out.dir = UniqueFd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!out.dir) return storage_error(dir);
  if (!flock_until(out.dir.get(), deadline)) {
    if (errno == EWOULDBLOCK) return verr(VaultError::Kind::already_open);
    return storage_error(dir);
  }
  // Renamed or replaced between the open and the lock: not the vault's folder.
  if (!is_folder_at(dir, out.dir)) return storage_error(dir);
  auto file = TRY(lock_file(dir, deadline));
  out.file = std::move(file);
  return out;
}

VaultResult<void> relock(const fs::path& dir, DirLock& lock) {
  if (!lock.dir || !is_folder_at(dir, lock.dir)) {
    // flock treats two opens of one file as rivals even within a process, so a descriptor still
    // held here could make lock_dir wait for ourselves. If the fresh attempt fails, lock stays
    // empty.
    lock.reset();
    auto fresh = TRY(lock_dir(dir));
    lock = std::move(fresh);
    return {};
  }
  if (holds_file_at(dir, lock.file)) return {};
  auto file = TRY(lock_file(dir, std::chrono::steady_clock::now() + std::chrono::milliseconds(250)));
  lock.file = std::move(file);
  return {};
}

VaultResult<void> check_lock(const fs::path& dir, DirLock& lock) {
  const fs::path path = dir / "LOCK";
  if (!lock || !is_folder_at(dir, lock.dir)) return storage_error(path);
  if (!lock.file) return storage_error(path);
  if (holds_file_at(dir, lock.file)) return {};
  // Gone or replaced: taken again at once, or refused if someone holds it.
  auto again = lock_file(dir, std::chrono::steady_clock::now());
  // Unlike in relock, a LOCK held by someone else is reported as a storage error on its path, not
  // as already open.
  if (!again) return storage_error(path);
  lock.file = std::move(*again);
  return {};
}

namespace {
// The creation locks held through `CreationLock` in this process, by the
// lock file's identity: the holding thread and its descriptor. The vault
// creation that runs inside such a hold must not wait for it.
struct HeldCreation {
  std::thread::id thread;
  int fd = -1;
};
std::mutex g_held_mutex;
std::map<std::pair<dev_t, ino_t>, HeldCreation> g_held;
// Leads from a CreationLock's key_ to its entry in g_held. Slots start at 1, which leaves 0 to
// mean none.
std::map<std::uint64_t, std::pair<dev_t, ino_t>> g_slots;
std::uint64_t g_next_slot = 1;

// Device and inode are the same whichever path led to the file, so a hold is found even when the
// parent is spelled differently.
std::optional<std::pair<dev_t, ino_t>> identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::pair(st.st_dev, st.st_ino);
}

// Opens parent/creation.lock for reading and writing, creating it; never
// truncates it.
VaultResult<UniqueFd> open_creation_file(const fs::path& parent) {
  fs::path lock = parent / "creation.lock";
  if (has_nul(lock)) return verr(kStorage);
  UniqueFd fd(open_regular(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
  if (!fd) return storage_error(lock);
  return fd;
}

// Any failure to take the lock without waiting counts as held elsewhere.
VaultResult<void> take_creation(const UniqueFd& fd, bool wait) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return {};
    if (errno == EINTR) continue;
    if (!wait || errno == EWOULDBLOCK) return verr(VaultError::Kind::already_open);
    return verr(kStorage);
  }
}
}  // namespace

VaultResult<UniqueFd> creation_lock(const fs::path& parent, bool wait) {
  auto fd = TRY(open_creation_file(parent));
  // Without wait the registry is not consulted, and even the holding thread is refused.
  if (wait) {
    auto id = identity(fd.get());
    if (!id) return verr(kStorage);
    // The guard ends with this block, before the wait below. Dropping a CreationLock needs the
    // same mutex, so waiting with it held could keep the holder from ever letting go.
    std::lock_guard<std::mutex> g(g_held_mutex);
    auto it = g_held.find(*id);
    if (it != g_held.end() && it->second.thread == std::this_thread::get_id()) {
      // A duplicate shares the held lock; closing it does not release it.
      int dup = ::fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return verr(kStorage);
      return UniqueFd(dup);
    }
  }
  TRY(take_creation(fd, wait));
  return fd;
}

int rename_noreplace(const fs::path& from, const fs::path& to) noexcept {
  if (faults::hit(faults::Op::rename)) return EIO;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}


// Registers the descriptor by number, which a move of the object does not change. Without an
// identity nothing is registered and key_ stays 0.
CreationLock::CreationLock(sealed_files::UniqueFd f, const RecordId& id, bool fresh)
    : file(std::move(f)), vault_id(id), is_new(fresh) {
  auto who = identity(file.get());
  if (!who) return;
  std::lock_guard<std::mutex> g(g_held_mutex);
  g_held[*who] = {std::this_thread::get_id(), file.get()};
  key_ = g_next_slot++;
  g_slots[key_] = *who;
}

CreationLock::CreationLock(CreationLock&& o) noexcept
    : file(std::move(o.file)), vault_id(o.vault_id), is_new(o.is_new), key_(std::exchange(o.key_, 0)) {}

// The entry goes before the descriptor is closed. In the other order creation_lock could duplicate
// a number that is closed or already stands for another file.
CreationLock::~CreationLock() {
  if (key_ != 0) {
    std::lock_guard<std::mutex> g(g_held_mutex);
    auto it = g_slots.find(key_);
    if (it != g_slots.end()) {
      g_held.erase(it->second);
      g_slots.erase(it);
    }
  }
  file.reset();
}

Result<CreationLock> creation_lock(const std::filesystem::path& data_dir, const vault_dir::SettleJoin& settle) {
  const auto folder = data_dir / "vault";
  if (!sealed_files::ensure_dir(folder)) return fail_core(ErrorCode::local_io);
  auto fd = open_creation_file(folder);
  if (!fd) return fail_core(ErrorCode::local_io);
  if (!take_creation(*fd, false)) return fail_core(ErrorCode::already_exists);
  // Runs under the lock, so two creators cannot both find no vault and go on. If it fails, the
  // early return closes fd and releases the lock.
  auto found = TRY(vault_dir::locate(data_dir, settle));
  if (found) return CreationLock(std::move(*fd), *found, false);
  return CreationLock(std::move(*fd), RecordId::make(), true);
}

}  // namespace korvane::vault::sealed_files
