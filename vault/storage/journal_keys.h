#pragma once
// The commits that store key records together with their sealed secrets.
#include <optional>

#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage::journal {

// The record under its id, and "private_key" set to the sealed bytes; with no
// bytes the stored seal stays as it is.
VaultResult<void> commit_private_key(Storage& s, std::optional<crypto::ByteView> sealed_private_key,
                                     const records::SoftwareKey& record);
// The record under its id, and "key_handle" set to the sealed bytes.
VaultResult<void> commit_key_handle(Storage& s, crypto::ByteView sealed_key_handle, const records::FidoRecord& record);

}  // namespace korvane::vault::storage::journal
