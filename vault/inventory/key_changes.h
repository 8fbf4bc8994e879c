#pragma once
// Changes of any key entry, whatever its kind.
#include <string_view>

#include "vault/storage/storage.h"

namespace korvane::vault::inventory {

// The name is checked first (even on a failed vault); a key that is gone is
// "host import preview is stale"; the same name again writes nothing. Only
// "name" and "updated_at" are written.
VaultResult<void> rename_key(storage::Storage& s, const RecordId& key_id, std::string_view name, std::int64_t now);

// Deletes the key (its private half with it), its certificates and its
// deployment entries in one change. Hosts that name the key keep the id: it
// reads as a missing reference there, so a host never falls back to "any key"
// by itself. A key that is already gone writes nothing.
VaultResult<void> remove_key(storage::Storage& s, const RecordId& key_id, std::int64_t now);
// The step of that change, inside a commit: the key's record, its
// certificates (tombstoned by `device` at `now`) and its deployment entries.
VaultResult<void> delete_key_records(doc::VaultDoc& vd, const RecordId& key_id, std::int64_t now,
                                     const RecordId& device);

}  // namespace korvane::vault::inventory
