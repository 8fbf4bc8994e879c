#pragma once
// File operations under every vault file: bounded reads, atomic replacement,
// flushes, directory creation and the directory lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/coded_error.h"
#include "common/local_files.h"
#include "common/unique_fd.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::sealed_files {

namespace fs = std::filesystem;

using korvane::UniqueFd;

// "vault storage operation failed" naming the file or folder it failed on.
std::unexpected<VaultError> storage_error(const fs::path& path);

// Refuses anything but a regular file (a FIFO or device is never waited on).
VaultResult<crypto::Bytes> read_file(const fs::path& path, std::size_t limit);
// Writes NAME.tmp, flushes it, renames it over NAME and flushes the directory.
// `replaced` turns true once the target holds the new bytes. With
// `keep_existing` an existing NAME is never replaced: the write fails.
VaultResult<void> write_file_atomic(const fs::path& target, crypto::ByteView bytes, bool* replaced = nullptr,
                                    bool keep_existing = false);
VaultResult<void> fsync_path(const fs::path& path);
VaultResult<void> ensure_dir(const fs::path& path);
// A vault folder's lock: an exclusive flock on the folder's own descriptor,
// which nothing can delete while the folder exists, and one on dir/LOCK,
// which older copies and other readers of the vault go by.
struct DirLock {
  UniqueFd dir;
  UniqueFd file;
  explicit operator bool() const noexcept { return bool(dir) && bool(file); }
  void reset() noexcept {
    file.reset();
    dir.reset();
  }
};
// Takes both locks, waiting up to 250 ms for a holder to let go ("already
// open" after that, whatever became of LOCK). LOCK is opened (created) never
// through a link and must be a regular file; one replaced between the open
// and its lock is opened once more, then refused.
VaultResult<DirLock> lock_dir(const fs::path& dir);
// Whether `lock` still guards dir: the folder at the path is the one locked
// and dir/LOCK is the file held. A LOCK deleted or replaced by a file no one
// holds is made and taken again (the folder's lock kept everyone else out
// meanwhile); one another process holds, or a folder replaced, is refused.
VaultResult<void> check_lock(const fs::path& dir, DirLock& lock);
// Takes dir/LOCK again for a holder that lost it to another copy, keeping the
// folder's lock it still holds ("already open" while the other holds LOCK);
// with the folder replaced, both locks are taken afresh.
VaultResult<void> relock(const fs::path& dir, DirLock& lock);
// The lock that serialises the creation of vaults in one parent directory:
// parent/creation.lock. With `wait` false a held lock fails at once. A
// waiting call on a thread that holds the file's `CreationLock` shares that
// hold instead of waiting for itself.
VaultResult<UniqueFd> creation_lock(const fs::path& parent, bool wait);
// rename(2) that never replaces an existing target (RENAME_NOREPLACE);
// gives the errno on failure.
int rename_noreplace(const fs::path& from, const fs::path& to) noexcept;

// Fault seam for tests: make `times` calls, from the Nth on (counted from
// arming), of one kind of file operation fail with EIO. Process-wide; off
// unless armed. `rollback` is the journal's undo of a change whose entry
// was not written: failing it leaves the vault closed until reopened.
namespace faults {
enum class Op : std::uint8_t { write, fsync, rename, rollback, count_ };
// Arms `op` alone: whatever was armed before is off.
void arm(Op op, int nth, int times = 1);
// Arms `op` next to what is armed, for a failure that follows another.
void arm_also(Op op, int nth, int times = 1);
void disarm();
// Counts the call; true when this one is to fail.
bool hit(Op op) noexcept;
}  // namespace faults


// The held creation lock of the vault folder data_dir/"vault" (its file
// "creation.lock"), and which vault the creation work is about. Dropping it
// releases the lock.
class CreationLock {
public:
  CreationLock(CreationLock&& o) noexcept;
  CreationLock& operator=(CreationLock&&) = delete;
  ~CreationLock();

  sealed_files::UniqueFd file;
  RecordId vault_id;
  bool is_new = false;

private:
  CreationLock(sealed_files::UniqueFd f, const RecordId& id, bool fresh);
  std::uint64_t key_ = 0;  // registry slot, 0 when moved from
  friend Result<CreationLock> creation_lock(const std::filesystem::path& data_dir, const vault_dir::SettleJoin& settle);
};

// Takes the lock without waiting ("already_exists" when it is held) and
// locates the vault folder: its id, or a new one when there is none. A join
// cut short is settled first, under the lock, by `settle`.
Result<CreationLock> creation_lock(const std::filesystem::path& data_dir, const vault_dir::SettleJoin& settle = {});

}  // namespace korvane::vault::sealed_files
