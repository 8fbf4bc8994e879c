#pragma once
// Key rotation after a removal: the next generation's key is kept in
// device.keys and a device-local plan before anything depending on it is
// published; the sync run advances the plan's steps; the key is promoted at
// the end. Also the device-local values these steps keep.
#include "sync/membership/access.h"

namespace korvane::sync::membership {

struct RotationPlan {
  std::uint32_t generation = 0;
  std::uint8_t step = 3;
  std::vector<RecordId> removed;
  bool operator==(const RotationPlan&) const = default;

  // A stored value that is not a plan reads as none.
  static VaultResult<std::optional<RotationPlan>> deserialize(const Storage& s);
  VaultResult<void> serialize(const Storage& s) const;
};

// Device-local values by name; none when absent.
VaultResult<std::optional<vault::Value>> get_local_value(const Storage& s, std::string_view name);
// Stores (or without a value removes) the value; an equal value writes nothing.
VaultResult<void> set_local_value(const Storage& s, std::string_view name, const std::optional<vault::Value>& value);

// The sync engine's persisted state, kept as the device-local value "sync".
VaultResult<std::optional<vault::Value>> get_sync_entry(const Storage& s);
VaultResult<void> put_sync_entry(const Storage& s, const std::optional<vault::Value>& value);

VaultResult<RotationPlan> begin_rotation(Storage& s, const std::vector<RecordId>& removed);
VaultResult<WrapEntry> wrap_for_rotation(const Storage& s, const Recipient& member);
// A snapshot sealed with the next generation's sync key, this device the
// writer: written before the key becomes current, so that a member (or a
// device joining) finds the whole document under the new key at once.
VaultResult<crypto::Bytes> seal_object_next(const Storage& s, std::uint64_t sequence, ObjectContent content);
VaultResult<vault::sync_meta::Meta> rewrap_access_for_next(const Storage& s, std::uint64_t revision,
                                                           std::optional<vault::sync_meta::Rotation> rotation);
VaultResult<void> promote_next_key(Storage& s);
VaultResult<void> clear_rotation(Storage& s);

}  // namespace korvane::sync::membership
