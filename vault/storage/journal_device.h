#pragma once
// Journal commits of device-bound key records.
#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage::journal {

// Stores the hardware key record under `key_id` and points its device's row
// ("devices", by the record's device id) at it. A device without a row is a
// damaged document; nothing of the step is kept then.
VaultResult<void> commit_device_key(Storage& s, const RecordId& key_id, const records::HardwareKey& key);

}  // namespace korvane::vault::storage::journal
