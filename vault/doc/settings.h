#pragma once
// The host defaults in "settings" and the walk up a group chain.
#include <vector>

#include "vault/doc/records_access.h"
#include "vault/records/connection_params.h"

namespace korvane::vault {
namespace doc {
VaultResult<ConnectionParams> read_settings_defaults(const VaultDoc& vd);
// Writes only the difference; runs only inside a journal change step and
// leaves the commit to it.
VaultResult<void> put_settings_defaults(VaultDoc& vd, const ConnectionParams& params);

inline constexpr std::size_t kMaxGroupChain = 16;
// Nearest first; a cycle ends at its group with the smallest id.
VaultResult<std::vector<Group>> group_ancestors(const VaultDoc& vd, std::optional<RecordId> group_id);
}  // namespace doc
}  // namespace korvane::vault
