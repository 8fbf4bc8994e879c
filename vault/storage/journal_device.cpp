// Registering a hardware key for a device: the key record and the device
// row's pointer to it travel in one journal entry.
#include "vault/doc/records_access.h"
#include "vault/storage/journal_device.h"

namespace korvane::vault::storage::journal {
using K = VaultError::Kind;

VaultResult<void> commit_device_key(Storage& s, const RecordId& key_id, const records::HardwareKey& key) {
  return commit(s, [&key_id, &key](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(doc::put<records::HardwareKey>(vd, key_id, key));
    auto row = vd.doc.root(doc::roots::devices).get_map(key.device_id.to_string());
    if (!row) return verr(K::document_invalid);
    if (!row->set("hardware_key_id", key_id.to_string())) return verr(K::document_invalid);
    return {};
  });
}

}  // namespace korvane::vault::storage::journal
