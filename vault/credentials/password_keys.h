#pragma once
// What this device last took over of the vault's password access: its key
// version and public key, kept in the device-local store (local.bin).
#include "vault/storage/storage.h"

namespace korvane::vault::credentials {

// Copies "key_version" and "public_key" of the document's password record into
// "password_key_version" and "password_public_key" (lower-case hex) of
// local.bin; without a password record both entries are removed.
VaultResult<void> record_password_keys(storage::Storage& s);

}  // namespace korvane::vault::credentials
