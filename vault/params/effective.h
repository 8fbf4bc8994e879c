#pragma once
// The parameters that really apply to a host: its own, its group chain's and
// the host defaults', with the saved-password source and the references that
// point nowhere; jump chains resolved in dialling order.
#include <map>
#include <string>
#include <vector>

#include "vault/params/destination.h"
#include "vault/params/merge.h"
#include "vault/storage/storage.h"

namespace korvane::vault::params::hosts {

// `stored`: the host is in the vault, so its own saved password counts.
VaultResult<EffectiveParams> effective_params(const doc::VaultDoc& vd, const records::Host& host, bool stored);
// The stored host; "invalid id" when there is none.
VaultResult<EffectiveParams> effective_params_for(const doc::VaultDoc& vd, const RecordId& host_id);
VaultResult<EffectiveParams> resolve(const storage::Storage& s, const RecordId& host_id);
// An edited host not yet saved: a saved password is offered only while the
// edit keeps the stored host's destination.
VaultResult<EffectiveParams> resolve_checked(const storage::Storage& s, const records::Host& edited);

inline constexpr std::size_t kMaxJumpHosts = 8;
// Appends the jump hosts of `e`'s route to `resolved`, each after its own jump
// hosts. `path` starts with the host's own id.
VaultResult<void> resolve_jump_chain(const doc::VaultDoc& vd, const EffectiveParams& e, std::vector<RecordId>& path,
                                     std::vector<EffectiveParams>& resolved);

// Every host of `ids`, in order, is live and its effective parameters and
// jump chain resolve; the first that does not fails the check ("invalid id"
// for a host not there, the resolver's error for a route: "jump_loop", ...).
// Host writes end with it. An empty list passes.
VaultResult<void> check_resolvable(const doc::VaultDoc& vd, const std::vector<RecordId>& ids);

struct HostList {
  std::vector<records::Host> hosts;
  std::map<RecordId, std::vector<RecordId>> key_ids;  // only non-empty lists
  std::map<RecordId, std::string> destinations;
};
// The effective keys and destinations of hosts the caller has read already
// (the host list reads its rows, unreadable ones too, and adds these), so a
// listing decodes each host once. `out.hosts` is left as it is.
VaultResult<void> add_effective(const doc::VaultDoc& vd, const std::vector<const records::Host*>& hosts, HostList& out);

}  // namespace korvane::vault::params::hosts
