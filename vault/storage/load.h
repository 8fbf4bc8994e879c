#pragma once
// Reading the document from a vault directory, shared by the open and by
// taking the LOCK back after another copy held it.
#include <filesystem>
#include <optional>
#include <string>

#include "vault/storage/storage.h"

namespace korvane::vault::storage {

struct LoadedDocument {
  doc::VaultDoc vdoc;
  std::uint64_t snapshot_seq = 0;
  std::uint64_t current_seq = 0;
  std::uint64_t bytes_since_save = 0;
  bool fell_back_to_prev = false;
  std::optional<std::string> damaged;  // the last entry's name, when it did not load
};

// The newest readable snapshot and the journal after it, with the meta checked.
VaultResult<LoadedDocument> load_document(const std::filesystem::path& dir, const RecordId& vault_id,
                                          const key_tree::LocalKeys& keys);
// Modes repaired, a damaged last entry set aside, stale temporaries removed.
VaultResult<void> tidy_after_load(const std::filesystem::path& dir, int lock_fd, const std::optional<std::string>& damaged);
// How many entries up to `recorded` the load did not find nor set aside.
std::uint64_t missing_entries(std::uint64_t recorded, const LoadedDocument& loaded);

// The journal sequence kept in device.keys as reached on disk; none in a vault
// from before it was kept.
std::optional<std::uint64_t> recorded_journal_seq(const records::DeviceKeys& dk);
void set_recorded_journal_seq(records::DeviceKeys& dk, std::uint64_t seq);

}  // namespace korvane::vault::storage
