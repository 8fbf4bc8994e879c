#pragma once
// Bringing this device's records along into a vault it joins: live records
// the joined vault neither holds nor deleted are copied, their sealed secrets
// opened with the previous vault's field key and sealed again with the new.
#include "vault/doc/vault_doc.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::sync::membership {

vault::VaultResult<void> carry_over_records(const vault::doc::VaultDoc& from, const vault::key_tree::FieldKey& from_key,
                                            vault::doc::VaultDoc& to, const vault::key_tree::FieldKey& to_key);

}  // namespace korvane::sync::membership
