#pragma once
// Read-only views for the sync engine, the key inventory and the devices
// page: whether the vault holds any user data, the device rows in display
// form, and a device's hardware keys.
#include "sync/membership/device_rows.h"

namespace korvane::sync::membership {

VaultResult<bool> is_vault_empty(const Storage& s);

struct DeviceKeyRow {
  RecordId id;
  std::string name;
  std::uint8_t platform = 255;  // the platform's code; 255 when absent or unknown
  std::string enrolled_via;
  std::int64_t created_at = 0;
  bool confirmed = true;
  bool removed = false;
  bool has_hardware_keys = false;
  bool is_this_device = false;
};
VaultResult<std::vector<DeviceKeyRow>> device_key_rows(const Storage& s);
VaultResult<std::vector<RecordId>> device_hardware_keys(const Storage& s, const RecordId& device_id);

}  // namespace korvane::sync::membership
