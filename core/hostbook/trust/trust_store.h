#pragma once
// The trust store over the open vault: known-host records in "known_hosts".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hostbook/trust/trust_plan.h"
#include "vault/crdt/version.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook::trust {

template <class T>
using VResult = Expected<T, VaultError>;

inline constexpr std::size_t kMaxKnownHosts = 20000;

// Live records in the map's order; a record this version cannot read is
// listed as damaged with the patterns read on their own.
VResult<std::vector<Listed>> list(const vault::doc::VaultDoc& vd);
// Only the "host_patterns" of one record; none when absent or tombstoned.
VResult<std::optional<std::vector<std::string>>> read_patterns(const vault::doc::VaultDoc& vd, const RecordId& id);
// Stores the record under its id: refused under a tombstoned id, and as too
// large once the store holds its limit of entries.
VResult<void> put_record(vault::doc::VaultDoc& vd, const RecordId& id, const vault::records::KnownRecord& record);

// The live records of one document state with their literal host names and
// key blobs indexed, so a host-key decision or a key's host name looks at a
// few records rather than all of them. Kept with the storage until the next
// commit, and checked against the document's version before use.
struct KnownHostIndex {
  vault::crdt::VersionVector version;
  std::vector<Listed> listing;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;  // ASCII-lower-cased literal names
  std::vector<std::size_t> by_pattern;  // wildcard, negated or hashed patterns: tried for every host
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;  // the key blob's bytes
};
VResult<std::shared_ptr<const KnownHostIndex>> known_host_index(const vault::storage::Storage& s);

// The readable records whose patterns match `host`, in the listing's order.
std::vector<const vault::records::KnownRecord*> records_for_host(const KnownHostIndex& index, std::string_view host,
                                                        const Matcher& matches);

// Stores a newly trusted key as one committed change.
VResult<void> record_host_key(vault::storage::Storage& s, const HostKeyChange& change, const Matcher& matches);

// The host name the vault knows for a host key, or none.
VResult<std::optional<std::string>> lookup_host_name(const vault::storage::Storage& s, const vault::Bytes& public_key);

}  // namespace korvane::core::hostbook::trust
