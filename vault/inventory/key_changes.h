#pragma once
// Changes of any key entry, whatever its kind.
#include <string_view>

#include "vault/storage/storage.h"

namespace korvane::vault::inventory {

// The name is checked first (even on a failed vault); a key that is gone is
// "host import preview is stale"; the same name again writes nothing. Only
// "name" and "updated_at" are written.
VaultResult<void> rename_key(storage::Storage& s, const RecordId& key_id, std::string_view name, std::int64_t now);

}  // namespace korvane::vault::inventory
