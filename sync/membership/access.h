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

// A new recovery key: kept in device.keys first, then published in the
// document's access record, then this device's recovery wrap is rebuilt.
VaultResult<void> new_recovery_key(Storage& s);

// The "key_version" of the document's recovery access; none without one.
std::optional<std::int64_t> recovery_key_version(const vault::doc::VaultDoc& vd);
// Rebuilds this device's recovery wrap in unlock.json when the document's
// recovery key is newer than the one it was made for.
VaultResult<void> refresh_recovery_wrap(Storage& s);

}  // namespace korvane::sync::membership
