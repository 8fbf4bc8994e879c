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
    if (auto r = doc::put<records::SoftwareKey>(vd, k.record.id, k.record); !r) return r;
    if (k.sealed_private_key)
      if (auto r = set_sealed_field(vd, k.record.id, "private_key", *k.sealed_private_key); !r) return r;
  }
  for (const auto& k : request.security) {
    if (auto r = doc::put<records::FidoRecord>(vd, k.record.id, k.record); !r) return r;
    if (k.sealed_key_handle)
      if (auto r = set_sealed_field(vd, k.record.id, "key_handle", *k.sealed_key_handle); !r) return r;
  }
  for (const auto& k : request.hardware)
    if (auto r = doc::put<records::HardwareKey>(vd, k.id, k); !r) return r;
  return {};
}

}  // namespace korvane::vault::doc
