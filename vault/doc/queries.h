#pragma once
// Live records that name another record in a reference field: the
// certificates of a key and the hosts of a group. Unlike a listing, an entry
// is only read when its reference matches, and every returned record must
// carry its own key as "id".
#include <vector>

#include "vault/doc/records_access.h"

namespace korvane::vault::doc {

// In the container's key order; tombstoned records left out.
VaultResult<std::vector<records::Certificate>> certificates_for_key(const VaultDoc& vd, const RecordId& key_id);
VaultResult<std::vector<records::Host>> hosts_in_group(const VaultDoc& vd, const RecordId& group_id);

}  // namespace korvane::vault::doc
