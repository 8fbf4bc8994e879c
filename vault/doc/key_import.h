#pragma once
// Key records brought in from a portable export, with the secrets already
// sealed for this vault.
#include <optional>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/records/key_records.h"

namespace korvane::vault::doc {

struct SoftwareKeyImport {
  records::SoftwareKey record;
  std::optional<Bytes> sealed_private_key;  // none for a public-only key
};
struct SecurityKeyImport {
  records::FidoRecord record;
  std::optional<Bytes> sealed_key_handle;  // none for a public-only key
};
struct KeyImportRequest {
  std::vector<SoftwareKeyImport> software;
  std::vector<SecurityKeyImport> security;
  std::vector<records::HardwareKey> hardware;  // carries a revoked key's state
};

// Sets a sealed byte string beside the record in its "keys" entry.
VaultResult<void> set_sealed_field(VaultDoc& vd, const RecordId& id, std::string_view field, crypto::ByteView sealed);

// Writes every record of the request into "keys"; runs as a change step.
VaultResult<void> import_keys(const KeyImportRequest& request, VaultDoc& vd);

}  // namespace korvane::vault::doc
