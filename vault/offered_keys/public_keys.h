#pragma once
// The public halves of the keys a host's effective parameters offer.
#include <vector>

#include "vault/params/merge.h"
#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::offered_keys {

// In the order of the effective key ids; a deleted or absent key is skipped,
// a key entry this version cannot read is the read's error.
VaultResult<std::vector<records::PublicRecord>> export_public_keys(const storage::Storage& s, const params::EffectiveParams& e);

}  // namespace korvane::vault::offered_keys
