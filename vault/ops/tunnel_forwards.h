#pragma once
// The port forwards of imported hosts stored as their saved tunnels, inside
// the commit that stores the hosts.
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/records/host.h"

namespace korvane::vault::ops::tunnels {

// Puts each forward that its host has no live tunnel of the same kind,
// listener and target for yet (a second import of one file adds nothing);
// gives the tunnels put, in the order given. A forward the tunnel check
// refuses, or one whose host is not stored, fails the whole commit.
VaultResult<std::vector<records::Tunnel>> collect_forwards(doc::VaultDoc& vd,
                                                           const std::vector<records::Tunnel>& forwards);

}  // namespace korvane::vault::ops::tunnels
