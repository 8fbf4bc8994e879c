#pragma once
// The device rows of the vault document ("devices"): reading them, this
// device's identity and its signature in its row, removing devices, and the
// device-local pin map and removed set that a merge cannot rewrite.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "sync/membership/vault_keys.h"
#include "sync/membership/wrap_file.h"

namespace korvane::sync::membership {

struct DeviceRow {
  crypto::Bytes sign_public_key;
  crypto::Bytes kex_public_key;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> removed_at;
  std::optional<std::string> removed_by;
  std::optional<crypto::Bytes> identity_sig;
  std::optional<std::int64_t> confirmed_at;
  std::optional<std::string> enrolled_via;
  bool marked_removed() const noexcept { return removed_at.has_value() || removed_by.has_value(); }
};
using DeviceRows = std::map<RecordId, DeviceRow>;

// Entries that are not rows (a key that is not a canonical id, a value that
// is no map or does not decode) are left out; the read never fails.
DeviceRows read_device_rows(const vault::doc::VaultDoc& vd);

// The display view of one row.
struct DeviceEntry {
  std::string name;
  std::string platform;
  std::optional<std::int64_t> created_at, updated_at, removed_at;
};
VaultResult<std::optional<DeviceEntry>> read_device_entry(const Storage& s, const RecordId& device_id);
VaultResult<void> set_device_name(Storage& s, const RecordId& device_id, std::string_view name, std::int64_t now);
// After the vault is opened: the row's platform follows this device, and a
// row still named "Desktop" since it was made, or named by the platform's
// label, takes the device's name.
VaultResult<void> refresh_own_device(Storage& s, const DeviceLabel& hint, std::int64_t now);

// This device's identity from its secrets and its row's "created_at".
VaultResult<DeviceIdentity> build_identity(const Storage& s);
// Writes "identity_sig" into this device's row when it has none.
VaultResult<void> sign_own_device_row(Storage& s);
VaultResult<void> remove_device(Storage& s, const RecordId& device_id, std::int64_t now);
// Marks again the rows of the local removed set a merge left unmarked.
VaultResult<std::size_t> apply_local_removals(Storage& s, std::int64_t now);

using RemovedSet = std::set<RecordId>;
using KeyPair = std::pair<crypto::Bytes, crypto::Bytes>;  // sign, kex
using PinMap = std::map<RecordId, KeyPair>;
// A damaged entry reads as empty (and is logged); the next write keeps the
// damaged value aside instead of losing it.
VaultResult<RemovedSet> load_removed_devices(const Storage& s);
VaultResult<void> add_removed_devices(Storage& s, const std::vector<RecordId>& ids);
VaultResult<PinMap> load_device_pins(const Storage& s);
VaultResult<void> save_device_pins(const Storage& s, const PinMap& pins);

struct MemberEntry {
  std::array<std::uint8_t, 32> sign_public_key{};
  std::array<std::uint8_t, 32> kex_public_key{};
  RecordId id;
  std::int64_t created_at = 0;
  std::optional<std::array<std::uint8_t, 64>> identity_sig;
  bool removed = false;
  bool confirmed = true;
};
VaultResult<std::vector<MemberEntry>> list_members(const Storage& s);

inline constexpr std::int64_t kTombstoneRetentionMs = 15552000000;
VaultResult<std::size_t> purge_tombstones(Storage& s, std::int64_t now);

}  // namespace korvane::sync::membership
