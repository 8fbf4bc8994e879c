#pragma once
// Hosts read from an ssh_config written as one batch: the preview only plans
// (it never writes), the import writes all of it in one journal entry or
// nothing, and only when the planned hosts still equal what the preview showed.
#include <cstddef>
#include <optional>
#include <vector>

#include "vault/records/host.h"
#include "vault/storage/storage.h"

namespace korvane::vault::import::ssh_hosts {

inline constexpr std::size_t kMaxEntries = 10000;

// None: a row the user left out.
using HostImportEntry = std::optional<records::Host>;

// A stored host of the same id keeps what the import does not carry (group,
// tags, notes, its creation time and the parameters the import left unset).
records::Host merge_entry(const records::Host& stored, const records::Host& imported);

// The hosts as they would be stored, in entry order; reads only.
VaultResult<std::vector<records::Host>> plan(const doc::VaultDoc& vd, const std::vector<HostImportEntry>& entries);

struct Applied {
  std::vector<records::Host> hosts;
  std::vector<records::Tunnel> tunnels;  // the forwards that were new to their host
};

// Plans again, refuses with "host import preview is stale" before anything is
// put when the result differs from `expected`, then stores every host and
// checks their routes, and then the `forwards` of the hosts stored as their
// tunnels (those of other hosts are left out); a host whose saved password
// would go to another destination refuses the whole import; any failure
// leaves the vault as it was.
VaultResult<Applied> apply(storage::Storage& s, const std::vector<HostImportEntry>& entries,
                           const std::vector<records::Host>& expected, const std::vector<records::Tunnel>& forwards = {});

}  // namespace korvane::vault::import::ssh_hosts
