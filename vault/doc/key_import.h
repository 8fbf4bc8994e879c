#pragma once
// A sealed secret stored beside its key record.
#include <string_view>

#include "vault/doc/vault_doc.h"
#include "vault/records/key_records.h"

namespace korvane::vault::doc {

// Sets a sealed byte string beside the record in its "keys" entry.
VaultResult<void> set_sealed_field(VaultDoc& vd, const RecordId& id, std::string_view field, crypto::ByteView sealed);

}  // namespace korvane::vault::doc
