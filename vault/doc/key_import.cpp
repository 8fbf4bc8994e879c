#include "vault/doc/key_import.h"

#include "vault/doc/records_access.h"

namespace korvane::vault::doc {

VaultResult<void> set_sealed_field(VaultDoc& vd, const RecordId& id, std::string_view field, crypto::ByteView sealed) {
  auto entry = vd.doc.root(roots::keys).child_map(id.to_string());
  if (!entry || !entry->set_bytes(field, sealed)) return verr(VaultError::Kind::document_invalid);
  return {};
}

VaultResult<void> import_keys(const KeyImportRequest& request, VaultDoc& vd) {
  for (const auto& k : request.software) {
    TRY(doc::put<records::SoftwareKey>(vd, k.record.id, k.record));
    if (k.sealed_private_key)
      TRY(set_sealed_field(vd, k.record.id, "private_key", *k.sealed_private_key));
  }
  for (const auto& k : request.security) {
    TRY(doc::put<records::FidoRecord>(vd, k.record.id, k.record));
    if (k.sealed_key_handle)
      TRY(set_sealed_field(vd, k.record.id, "key_handle", *k.sealed_key_handle));
  }
  for (const auto& k : request.hardware)
    TRY(doc::put<records::HardwareKey>(vd, k.id, k));
  return {};
}

}  // namespace korvane::vault::doc
