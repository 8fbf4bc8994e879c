#pragma once
// The trust store over the open vault: known-host records in "known_hosts".
#include <optional>
#include <string>
#include <vector>

#include "core/hostbook/trust/trust_plan.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook::trust {

template <class T>
using VResult = Expected<T, VaultError>;

inline constexpr std::size_t kMaxKnownHosts = 20000;

// Live records in the map's order; a record this version cannot read is
// listed as damaged with the patterns read on their own.
VResult<std::vector<Listed>> list(const vault::VaultDoc& vd);
// Only the "host_patterns" of one record; none when absent or tombstoned.
VResult<std::optional<std::vector<std::string>>> read_patterns(const vault::VaultDoc& vd, const RecordId& id);
// Stores the record under its id: refused under a tombstoned id, and as too
// large once the store holds its limit of entries.
VResult<void> put_record(vault::VaultDoc& vd, const RecordId& id, const vault::KnownRecord& record);

// Stores a newly trusted key as one committed change.
VResult<void> record_host_key(vault::Storage& s, const HostKeyChange& change, const Matcher& matches);

// The host name the vault knows for a host key, or none.
VResult<std::optional<std::string>> lookup_host_name(const vault::Storage& s, const vault::Bytes& public_key);

}  // namespace korvane::core::hostbook::trust
