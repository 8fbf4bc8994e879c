// Key records and their sealed secrets reach the journal in one change, so a
// record is never stored without the secret that belongs to it.
#include "vault/storage/journal_keys.h"

#include "vault/doc/records_access.h"
#include "vault/doc/key_import.h"

namespace korvane::vault::storage::journal {

VaultResult<void> commit_private_key(Storage& s, std::optional<crypto::ByteView> sealed_private_key,
                                     const records::SoftwareKey& record) {
  return commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(doc::put<records::SoftwareKey>(vd, record.id, record));
    if (!sealed_private_key) return {};
    return doc::set_sealed_field(vd, record.id, "private_key", *sealed_private_key);
  });
}

VaultResult<void> commit_key_handle(Storage& s, crypto::ByteView sealed_key_handle, const records::FidoRecord& record) {
  return commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(doc::put<records::FidoRecord>(vd, record.id, record));
    return doc::set_sealed_field(vd, record.id, "key_handle", sealed_key_handle);
  });
}

}  // namespace korvane::vault::storage::journal
