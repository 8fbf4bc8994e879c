#pragma once
// Hardware keys of this device: registering one whose private part the
// device's key store just made, and marking one as no longer usable.
#include <string_view>

#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::inventory {

// Checks in order: the vault's flags, "name", "confirm_policy", "reference"
// (1 to 64 bytes), "public_key" (the 104-byte P-256 blob). The reference is
// saved in local.bin before the record is committed, so a retry after a
// failed commit finds it and keeps the id. A reference whose key was deleted
// is dropped and a fresh id taken: reusing the id would make the new key
// read as deleted. The same registration again returns the first id and
// writes nothing.
// What add_hardware_key checks before it looks at the key: the vault can take
// a key now, the name is a name, a timed policy lasts 30 to 3600 seconds. A
// device asks for nothing before this has passed.
VaultResult<void> hardware_key_allowed(const storage::Storage& s, std::string_view name,
                                       const records::ConfirmPolicy& policy);
VaultResult<RecordId> add_hardware_key(storage::Storage& s, std::string_view name, const Bytes& public_key,
                                       records::HardwareBackend platform, const records::ConfirmPolicy& policy,
                                       std::string_view reference, std::int64_t now);

// Only this device's own keys: another's is "invalid device_id".
VaultResult<void> invalidate_hardware_key(storage::Storage& s, const RecordId& key_id, std::int64_t now);

}  // namespace korvane::vault::inventory
