#pragma once
// The wraps of a generation for the vault's access holders (the password and
// the recovery key), read from the document's "access" record and signed by
// this device, as the target's meta record carries them.
#include "sync/membership/vault_keys.h"
#include "vault/sync_meta/sync_meta.h"

namespace korvane::sync::membership {

// `revision` and `rotation` pass through to the record unchanged.
VaultResult<vault::sync_meta::Meta> wrap_for_access(const Storage& s, const KeyMaterial& material,
                                                    std::uint64_t revision,
                                                    std::optional<vault::sync_meta::Rotation> rotation);
VaultResult<vault::sync_meta::Meta> wrap_current_for_access(const Storage& s, std::uint64_t revision,
                                                            std::optional<vault::sync_meta::Rotation> rotation);

}  // namespace korvane::sync::membership
