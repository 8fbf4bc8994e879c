#pragma once
// Merging the document updates other devices published into the open vault:
// one journal entry for the whole merge, rolled back when the merged
// document fails its checks or cannot be saved; pins, alerts and removed
// devices follow.
#include "sync/membership/device_rows.h"

namespace korvane::sync::membership {

struct MergeAlert {
  enum class Kind : std::uint8_t { hardware_key_deleted = 0, device_keys_changed = 1 };
  Kind kind = Kind::hardware_key_deleted;
  RecordId id;
  bool operator==(const MergeAlert&) const = default;
};

struct MergeOutcome {
  std::vector<std::size_t> not_applied;
  std::vector<std::string> changed;
  std::vector<MergeAlert> alerts;
  bool saved = false;
  bool pending = false;
};

// The blobs are zeroed before they are released, on every path.
VaultResult<MergeOutcome> merge_documents(Storage& s, std::vector<SecretBytes> blobs);
// Brings the document back to `frontiers`; the vault stays marked broken
// when that fails.
VaultResult<void> rollback_document(Storage& s, const vault::crdt::Frontiers& frontiers);

}  // namespace korvane::sync::membership
