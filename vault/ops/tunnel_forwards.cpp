/*
 * Stores imported forwards as tunnels: the saved ones are read once, then each forward is checked,
 * tied to a stored host and put unless an equal one is there.
 */
#include "vault/ops/tunnel_forwards.h"

#include <algorithm>

#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/ops/tunnel_rules.h"

namespace korvane::vault::ops::tunnels {
namespace {

// Id and name do not count, so a renamed tunnel still matches.
bool same_forward(const records::Tunnel& a, const records::Tunnel& b) {
  return a.host_id == b.host_id && a.kind == b.kind && a.listen == b.listen && a.target == b.target;
}

}  // namespace

VaultResult<std::vector<records::Tunnel>> collect_forwards(doc::VaultDoc& vd,
                                                           const std::vector<records::Tunnel>& forwards) {
  std::vector<records::Tunnel> have;
  for (auto& e : TRY(doc::list<records::Tunnel>(vd)))
    if (auto* t = std::get_if<records::Tunnel>(&e)) have.push_back(std::move(*t));
  std::vector<records::Tunnel> put;
  for (const auto& f : forwards) {
    TRY(validate(f));
    if (!TRY(doc::get<records::Host>(vd, f.host_id))) return std::unexpected(VaultError::invalid("host_id"));
    if (std::ranges::any_of(have, [&](const records::Tunnel& t) { return same_forward(t, f); })) continue;
    TRY(doc::put(vd, f.id, f));
    // `have` must grow too: of two equal forwards in one call, the second is then skipped.
    have.push_back(f);
    put.push_back(f);
  }
  return put;
}

}  // namespace korvane::vault::ops::tunnels
