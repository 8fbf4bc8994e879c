#pragma once
// The plan of replacing the keys a departed device could read, kept on this
// device only (local.bin, "key_replacement"): for each old key the key that
// replaces it and whether that is finished, and for each departed device the
// keys it could read, in the order recorded.
#include <map>
#include <optional>
#include <vector>

#include "vault/storage/storage.h"

namespace korvane::vault::inventory {

struct ReplacementEntry {
  RecordId fresh;  // "new"
  bool done = false;
  bool operator==(const ReplacementEntry&) const = default;
};

struct KeyReplacement {
  std::map<RecordId, ReplacementEntry> entries;
  std::map<RecordId, std::vector<RecordId>> devices;
  bool operator==(const KeyReplacement&) const = default;
};

// One listed key: its own flag, and the key that stands for it now.
struct ReplacementRow {
  bool done = false;
  RecordId key;
  RecordId replacement;
  bool operator==(const ReplacementRow&) const = default;
};

// How far a chain of finished replacements is followed.
inline constexpr int kMaxReplacementHops = 64;

// Its "new", then on through finished entries, at most 64 hops further;
// none for a key without an entry.
std::optional<RecordId> resolve_replacement(const std::map<RecordId, ReplacementEntry>& entries, const RecordId& key);
// A row for each listed key that has an entry, in list order.
std::vector<ReplacementRow> device_key_replacements(const std::vector<RecordId>& keys,
                                                    const std::map<RecordId, ReplacementEntry>& entries);
// The rows for the keys filed under the device (none when it has no list).
std::vector<ReplacementRow> device_status(const KeyReplacement& plan, const RecordId& device);

// An absent plan is empty; one that does not read is "the stored vault
// document is invalid". Other entries of local.bin stay as they are.
VaultResult<KeyReplacement> load_replacement(const storage::Storage& s);
VaultResult<void> save_replacement(storage::Storage& s, const KeyReplacement& plan);
// This device, or a device the vault marks removed; "invalid device_id" otherwise.
VaultResult<void> check_replacement_device(const storage::Storage& s, const RecordId& device);
// The keys whose private half the vault holds (public-only ones are not a
// departed device's to read), ascending by id.
VaultResult<std::vector<RecordId>> software_key_ids(const storage::Storage& s);

// Files the device's readable keys once (a second start changes nothing),
// gives each a replacement id unless it has one from an earlier device, and
// answers the device's rows.
VaultResult<std::vector<ReplacementRow>> start_for_device(storage::Storage& s, const RecordId& device);
}  // namespace korvane::vault::inventory
