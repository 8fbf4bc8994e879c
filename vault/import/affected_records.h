#pragma once
// The imported hosts and groups whose effective settings a field the export
// left out can touch: the records it names, and every host and group below
// them in the group chain or behind them through jump hosts.
#include <set>
#include <vector>

#include "vault/doc/write_value.h"
#include "vault/records/host.h"

namespace korvane::vault::import {

struct AffectedSets {
  std::set<RecordId> hosts, groups;
  bool operator==(const AffectedSets&) const = default;
};

// `omissions` is the file's "export_omissions" (null or absent: none). A host
// or group id that is not the canonical text of a record id is "invalid
// json_import". A "settings" entry of the host defaults ("defaults.*") or
// "host_key_policy" touches every imported host and group, a "known_hosts"
// entry every imported host.
VaultResult<AffectedSets> affected_records(const doc::Json* omissions, const std::vector<records::Host>& hosts,
                                           const std::vector<records::Group>& groups);

}  // namespace korvane::vault::import
