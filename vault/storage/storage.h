#pragma once
// The open vault: its directory lock, keys, document and journal counters.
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

namespace korvane::vault {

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
};

class Storage {
public:
  std::filesystem::path dir;
  storage::UniqueFd lock;
  UnlockHeader header;
  key_tree::LocalKeys keys;
  key_tree::FieldKey field_key;
  DeviceKeys device_keys;
  VaultDoc vdoc;
  std::uint64_t current_seq = 0;
  std::uint64_t saved_seq = 0;
  std::uint64_t bytes_since_save = 0;
  std::optional<std::filesystem::path> pending_dir;
  bool closed = false;
  OpenReport open_report;
  // Serialises the device-local file operations; `local_poisoned` is set when
  // a holder failed half-way.
  std::mutex local_mutex;
  bool local_poisoned = false;
  std::function<void()> change_listener;
  // The recovery confirmation challenge: three distinct word positions.
  std::optional<std::array<std::uint8_t, 3>> recovery_challenge;

  std::filesystem::path journal_dir() const { return dir / "journal"; }
  VaultResult<void> sync_dir();
  VaultResult<void> save_state();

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
  void drop_derived() { derived_.clear(); }

private:
  mutable std::map<std::type_index, std::shared_ptr<const void>> derived_;
};

namespace storage {
// Journal entry name: 20 zero-padded digits and ".bin".
std::string entry_name(std::uint64_t seq);
// The sequence of a journal entry name, when it is one.
std::optional<std::uint64_t> parse_entry_name(std::string_view name, bool* too_large = nullptr);

struct StateFile {
  VaultDoc vdoc;
  std::uint64_t seq = 0;
};
VaultResult<StateFile> read_state_file(const RecordId& vault_id, const key_tree::LocalKeys& keys,
                                       const std::filesystem::path& path);

// Prepared contents of a new vault directory.
struct NewVaultContents {
  const key_tree::LocalKeys* keys = nullptr;
  const DeviceKeys* device_keys = nullptr;
  crypto::ByteView local_bin;  // plaintext of local.bin
  const VaultDoc* vdoc = nullptr;
  const UnlockHeader* header = nullptr;
};
VaultResult<UniqueFd> create_vault(const std::filesystem::path& target, const NewVaultContents& contents);
}  // namespace storage

// Opens a vault directory with a credential.
VaultResult<std::unique_ptr<Storage>> open(const std::filesystem::path& dir, const RecordId& vault_id,
                                           const UnlockCredential& credential);

struct DeviceLabel {
  std::string name;      // empty: the platform label
  std::string platform;  // "linux"
};
inline DeviceLabel platform_name() { return {"Linux", "linux"}; }
// The name written into a device row: controls dropped, trimmed, the platform
// label when nothing is left.
std::string clean_device_name(const DeviceLabel& d);

VaultResult<std::unique_ptr<Storage>> create(const std::filesystem::path& dir, const RecordId& vault_id,
                                             const UnlockCredential& credential, std::int64_t created_at,
                                             const DeviceLabel& device);

namespace journal {
using ChangeStep = std::function<VaultResult<void>(VaultDoc&)>;
VaultResult<void> commit(Storage& s, const ChangeStep& step);
VaultResult<void> commit_access(Storage& s, std::int64_t time_ms);
}  // namespace journal

namespace local_store {
// local.bin: the device-local secrets record (a JSON object), kind 5, binding 0.
VaultResult<void> save(const std::filesystem::path& dir, const key_tree::LocalKeys& keys, crypto::ByteView json);
VaultResult<SecretBytes> load(const std::filesystem::path& dir, const key_tree::LocalKeys& keys);
}  // namespace local_store

}  // namespace korvane::vault
