#pragma once
// Which hosts would offer a key at sign-in and which of them still lack it.
#include <map>
#include <set>
#include <vector>

#include "vault/inventory/deployments.h"

namespace korvane::vault::inventory {

struct HostKeyUsage {
  // Hosts whose effective key list is empty (any key) and whose sign-in
  // order tries public keys.
  std::set<RecordId> any_key_hosts;
  // Key id to the hosts whose effective key list names it.
  std::map<RecordId, std::set<RecordId>> by_key;
};

enum class KeyReach : std::uint8_t {
  named_hosts,           // counted on the hosts that name it
  all_public_key_hosts,  // also on every any-key host
  untracked,             // software keys: never counted missing
};

// A device still in the vault: not deleted, present, never marked removed.
VaultResult<bool> is_member(const doc::VaultDoc& vd, const RecordId& device_id);

VaultResult<HostKeyUsage> host_key_usage(const storage::Storage& s);
// "invalid key_id" for an absent or deleted key.
VaultResult<KeyReach> key_reach(const storage::Storage& s, const RecordId& key_id);
// The listing with each row's count of hosts that would offer the key and
// have no live "deployed" entry for it.
VaultResult<std::vector<KeyInventoryRow>> inventory(const storage::Storage& s);
// Those hosts for one key, ascending.
VaultResult<std::vector<RecordId>> missing_hosts(const storage::Storage& s, const RecordId& key_id);
VaultResult<std::vector<RecordId>> any_key_hosts(const storage::Storage& s);

}  // namespace korvane::vault::inventory
