#pragma once
// The host defaults in "settings" and the walk up a group chain.
#include <vector>

#include "vault/doc/records_access.h"
#include "vault/records/connection_params.h"

namespace korvane::vault::doc {
VaultResult<records::ConnectionParams> read_settings_defaults(const VaultDoc& vd);
// Writes only the difference; runs only inside a journal change step and
// leaves the commit to it.
VaultResult<void> put_settings_defaults(VaultDoc& vd, const records::ConnectionParams& params);

inline constexpr std::size_t kMaxGroupChain = 16;
// Nearest first; a cycle ends at its group with the smallest id.
VaultResult<std::vector<records::Group>> group_ancestors(const VaultDoc& vd, std::optional<RecordId> group_id);
}  // namespace korvane::vault::doc
