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
VaultResult<RecordId> add_hardware_key(storage::Storage& s, std::string_view name, const Bytes& public_key,
                                       records::HardwareBackend platform, const records::ConfirmPolicy& policy,
                                       std::string_view reference, std::int64_t now);

// The first live key, in container order, whose public key is this blob.
// The blob must be a P-256 point as hardware keys hold it ("invalid
// public_key" before anything is read).
VaultResult<std::optional<RecordId>> find_key_by_public_key(const storage::Storage& s, const Bytes& public_key);

// A device's own key as its key store reports it.
struct DeviceKeyRequest {
  Bytes public_key;  // the 104-byte P-256 blob
  std::string name;
  RecordId device_id;
  records::HardwareBackend platform = records::HardwareBackend::tpm2;
};
// The id of the live key with the request's public key (its name is not
// checked, nothing is written), else a new active hardware key confirmed by
// unlocking the device, committed as one change.
VaultResult<RecordId> ensure_device_key(storage::Storage& s, const DeviceKeyRequest& request, std::int64_t now);

// This device's own hardware key as its device row names it, when the key is
// live, still active, and this device holds a reference to its private part;
// none otherwise. A row naming something that is not an id is "the stored
// vault document is invalid".
VaultResult<std::optional<RecordId>> usable_device_key(const storage::Storage& s);

// Only this device's own keys: another's is "invalid device_id".
VaultResult<void> invalidate_hardware_key(storage::Storage& s, const RecordId& key_id, std::int64_t now);

}  // namespace korvane::vault::inventory
