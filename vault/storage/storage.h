#pragma once
// The open vault: its directory lock, keys, document and journal counters.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/sealed_files/fs.h"
#include "vault/unlock/unlock.h"

namespace korvane::vault::storage {

// What an open did beyond reading, for the user to be told.
struct OpenReport {
  // state.bin did not load and state.bin.prev did.
  bool fell_back_to_prev = false;
  // Damaged last journal entries left out of the document, by their names
  // before they were set aside (a read-only vault leaves them in place).
  std::vector<std::string> entries_set_aside;
  // unlock.json's wraps differ from those this device last wrote: the
  // recovery phrase may no longer open the vault, a new one should be made.
  bool unlock_header_damaged = false;
  // With the header damaged: new recovery words were made (the old ones open
  // nothing) and wait to be written down and confirmed; the damaged file was
  // copied aside first as unlock.json.damaged-<digest>.
  bool recovery_renewed = false;
  // Entries this device had on disk past the newest one found, not counting
  // those set aside: removed or lost since, their changes are missing.
  std::uint64_t entries_missing = 0;
};

class Storage;
}  // namespace korvane::vault::storage
namespace korvane::vault::test_access {
struct StorageAccess;
}  // namespace korvane::vault::test_access
namespace korvane::vault::storage {
// Opens a vault directory with a credential. `key_proven` runs (on this
// thread) once the credential has opened the vault's key, before the
// document is read.
VaultResult<std::unique_ptr<Storage>> open(const std::filesystem::path& dir, const RecordId& vault_id,
                                           const unlock::UnlockCredential& credential,
                                           const std::function<void()>& key_proven = {});
struct DeviceLabel;
VaultResult<std::unique_ptr<Storage>> create(const std::filesystem::path& dir, const RecordId& vault_id,
                                             const unlock::UnlockCredential& credential, std::int64_t created_at,
                                             const DeviceLabel& device);
namespace journal {
using ChangeStep = std::function<VaultResult<void>(doc::VaultDoc&)>;
VaultResult<void> commit(Storage& s, const ChangeStep& step);
}  // namespace journal

// Made by `open` or `create`; the document changes only through
// `journal::commit` (or a merge saved as an entry).
class Storage {
public:
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  // Remembers how far the journal got (see `record_durable`) unless another
  // copy holds the vault by now.
  ~Storage();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path journal_dir() const { return dir_ / "journal"; }
  const unlock::UnlockHeader& header() const { return header_; }
  const key_tree::LocalKeys& keys() const { return keys_; }
  const key_tree::FieldKey& field_key() const { return field_key_; }
  const records::DeviceKeys& device_keys() const { return device_keys_; }
  const doc::VaultDoc& vdoc() const { return vdoc_; }
  std::uint64_t current_seq() const { return current_seq_; }
  std::uint64_t saved_seq() const { return saved_seq_; }
  const OpenReport& open_report() const { return open_report_; }

  // A closed vault refuses every change until reopened: a rollback failed
  // half-way and the document may not match the disk.
  bool closed() const { return closed_; }
  void set_closed(bool closed) { closed_ = closed; }

  // Fails when the LOCK this storage holds is no longer the file at its path:
  // another copy of the program may hold the vault. From then on nothing is
  // written ("lock_taken") and changes stay in memory until `retake_lock`.
  VaultResult<void> check_lock();
  bool lock_taken() const { return lock_taken_.load(); }
  // Changes in memory that no journal entry holds yet.
  bool has_unsaved() const;
  // The document as it was when a change could not be written; the next
  // entry written carries everything since.
  void keep_unsaved_since(const crdt::VersionVector& v);
  const std::optional<crdt::VersionVector>& unsaved_since() const { return unsaved_since_; }
  // Takes the LOCK again once the other copy let go ("already_open" while it
  // still holds it), loads what it wrote and saves the changes kept in memory
  // on top as one entry.
  VaultResult<void> retake_lock();
  // Set while `retake_lock` replaces the whole document with what is on disk,
  // and left set when that fails part way: what this copy holds may then not
  // be what the disk holds, so nothing is exported from it.
  bool replacing_document() const { return replacing_document_; }
  // Writes into device.keys the newest journal entry on disk, when it moved
  // on since the last time: an open that finds fewer reports the rest missing.
  // Snapshots, the close and the owner's timer call it, never each commit.
  VaultResult<void> record_durable();
  std::uint64_t recorded_seq() const { return recorded_seq_; }
  // The directory whose entries changed and still need an fsync.
  const std::optional<std::filesystem::path>& pending_dir() const { return pending_dir_; }
  // Marks `d` as changed and syncs it; a failed sync is retried before the next change.
  VaultResult<void> sync_dir_after_write(const std::filesystem::path& d);
  VaultResult<void> sync_dir();
  // A journal entry `seq` of `bytes` sealed bytes is on disk, with every change
  // that was only in memory.
  void entry_written(std::uint64_t seq, std::size_t bytes);
  // The snapshot is saved when enough entries or bytes followed the last one.
  bool save_due() const { return current_seq_ - saved_seq_ > 31 || bytes_since_save_ > 1048575; }
  VaultResult<void> save_state();

  // The document for a merge of other devices' changes, saved with
  // `merge::save_after_merge`.
  doc::VaultDoc& vdoc_for_merge() { return vdoc_; }
  // Writes `fresh` as unlock.json in place of `on_disk` and holds it. Both
  // wraps are remembered while the file changes, so a crash in between is no
  // damage; a failed save afterwards leaves the old digest accepted too.
  VaultResult<void> replace_header(unlock::UnlockHeader fresh, const unlock::UnlockHeader& on_disk, crypto::ByteView json);
  // Drops the recovery secret from device.keys once the phrase is confirmed.
  // When nothing reached the disk the secret is kept (and `device_keys()`
  // still holds it).
  VaultResult<void> drop_recovery_secret();

  // Called after every commit that changed the document.
  void set_change_listener(std::function<void()> listener) { change_listener_ = std::move(listener); }
  // Called once each time the LOCK is found taken, from the operation that found it.
  void set_lock_taken_listener(std::function<void()> listener) { lock_taken_listener_ = std::move(listener); }
  // The recovery confirmation challenge: three distinct word positions.
  std::optional<std::array<std::uint8_t, 3>>& recovery_challenge() { return recovery_challenge_; }

  // Runs `body` under the device-local lock. A lock left by a holder that
  // failed half-way is refused; an exception escaping `body` leaves the files
  // in an unknown state, so it marks the lock failed and is reported as a
  // storage failure.
  template <class T, class F>
  VaultResult<T> hold_local(F&& body) noexcept {
    try {
      std::unique_lock<std::mutex> lock(local_mutex_);
      if (local_poisoned_) return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
      try {
        return body();
      } catch (...) {
        local_poisoned_ = true;
        return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
      }
    } catch (...) {
      return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
    }
  }
  bool local_poisoned() const { return local_poisoned_; }

  // What a higher layer derives from the document, one value per type (the
  // key inventory's list). Every commit drops it all, so none outlives the
  // document it was read from; the layer that reads it owns its type.
  template <class T>
  std::shared_ptr<const T> derived() const {
    auto it = derived_.find(typeid(T));
    return it == derived_.end() ? nullptr : std::static_pointer_cast<const T>(it->second);
  }
  // A cache, so readers of a const Storage may fill it.
  template <class T>
  void keep_derived(std::shared_ptr<const T> value) const { derived_[typeid(T)] = std::move(value); }

private:
  friend VaultResult<std::unique_ptr<Storage>> open(const std::filesystem::path&, const RecordId&,
                                                    const unlock::UnlockCredential&, const std::function<void()>&);
  friend VaultResult<std::unique_ptr<Storage>> create(const std::filesystem::path&, const RecordId&,
                                                      const unlock::UnlockCredential&, std::int64_t, const DeviceLabel&);
  friend VaultResult<void> journal::commit(Storage&, const journal::ChangeStep&);
  // Tests set states no operation makes (a counter at its limit, a newer writer).
  friend struct test_access::StorageAccess;

  // device.keys with `seq` as the journal reached.
  VaultResult<void> write_recorded_seq(std::uint64_t seq);
  // New recovery words in place of a damaged recovery wrap: a new secret kept
  // on this device until confirmed, its record in the document, and the
  // header's recovery wrap of `lmk` made for it.
  VaultResult<void> renew_recovery(const key_tree::Key32& lmk);

  std::filesystem::path dir_;
  sealed_files::DirLock lock_;
  unlock::UnlockHeader header_;
  key_tree::LocalKeys keys_;
  key_tree::FieldKey field_key_;
  records::DeviceKeys device_keys_;
  doc::VaultDoc vdoc_;
  std::uint64_t current_seq_ = 0;
  std::uint64_t saved_seq_ = 0;
  std::uint64_t bytes_since_save_ = 0;
  // The journal sequence device.keys holds as reached (0: none yet).
  std::uint64_t recorded_seq_ = 0;
  // Set once open or create has finished: only a whole vault records on close.
  bool opened_ = false;
  // Device-local file writes check it outside the owner's lock too.
  std::atomic<bool> lock_taken_ = false;
  // The document's version the journal on disk last reached, while changes
  // after it are only in memory.
  std::optional<crdt::VersionVector> unsaved_since_;
  std::optional<std::filesystem::path> pending_dir_;
  bool closed_ = false;
  bool replacing_document_ = false;
  OpenReport open_report_;
  std::mutex local_mutex_;
  bool local_poisoned_ = false;
  std::function<void()> change_listener_;
  std::function<void()> lock_taken_listener_;
  std::optional<std::array<std::uint8_t, 3>> recovery_challenge_;
  mutable std::map<std::type_index, std::shared_ptr<const void>> derived_;
};

// Journal entry name: 20 zero-padded digits and ".bin".
std::string entry_name(std::uint64_t seq);
// The sequence of a journal entry name, when it is one.
std::optional<std::uint64_t> parse_entry_name(std::string_view name, bool* too_large = nullptr);

struct StateFile {
  doc::VaultDoc vdoc;
  std::uint64_t seq = 0;
};
VaultResult<StateFile> read_state_file(const RecordId& vault_id, const key_tree::LocalKeys& keys,
                                       const std::filesystem::path& path);

// Prepared contents of a new vault directory.
struct NewVaultContents {
  const key_tree::LocalKeys* keys = nullptr;
  const records::DeviceKeys* device_keys = nullptr;
  crypto::ByteView local_bin;  // plaintext of local.bin
  const doc::VaultDoc* vdoc = nullptr;
  const unlock::UnlockHeader* header = nullptr;
};
VaultResult<sealed_files::DirLock> create_vault(const std::filesystem::path& target, const NewVaultContents& contents);


struct DeviceLabel {
  std::string name;      // empty: the platform label
  std::string platform;  // "linux"
};
inline DeviceLabel platform_name() { return {"Linux", "linux"}; }
// The name written into a device row: controls dropped, trimmed, the platform
// label when nothing is left.
std::string clean_device_name(const DeviceLabel& d);


namespace journal {
VaultResult<void> commit_access(Storage& s, std::int64_t time_ms);
}  // namespace journal

namespace local_store {
// local.bin: the device-local secrets record (a JSON object), kind 5, binding 0.
VaultResult<void> save(const std::filesystem::path& dir, const key_tree::LocalKeys& keys, crypto::ByteView json);
VaultResult<SecretBytes> load(const std::filesystem::path& dir, const key_tree::LocalKeys& keys);
}  // namespace local_store

}  // namespace korvane::vault::storage
