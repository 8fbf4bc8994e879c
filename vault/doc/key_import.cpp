/*
 * Writes an already sealed byte string into one field of a key's entry, exactly as given; sealing
 * happens before the call.
 */
#include "vault/doc/key_import.h"

#include "vault/doc/records_access.h"

namespace korvane::vault::doc {

VaultResult<void> set_sealed_field(VaultDoc& vd, const RecordId& id, std::string_view field, crypto::ByteView sealed) {
  auto entry = vd.doc.root(roots::keys).child_map(id.to_string());
  if (!entry || !entry->set_bytes(field, sealed)) return verr(VaultError::Kind::document_invalid);
  return {};
}

}  // namespace korvane::vault::doc
