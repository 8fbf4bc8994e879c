/*
 * Builds the input of the ssh_config writer from one document in three passes: hosts with their
 * effective parameters, tunnels grouped by host, then the identity entries. A failed list or
 * identity export ends the call, while an entry that does not decode is skipped. The storage form
 * checks the vault's state and passes its document on.
 */
#include "vault/ops/config_input.h"

#include <algorithm>

#include "vault/doc/list.h"
#include "vault/ops/identity_export.h"
#include "vault/params/effective.h"

namespace korvane::vault::ops::config_export {

VaultResult<ConfigInput> config_input(const doc::VaultDoc& vd) {
  ConfigInput in;
  auto listed = TRY(doc::list<records::Host>(vd));
  std::vector<records::Host> hosts;
  for (auto& e : listed)
    if (auto* h = std::get_if<records::Host>(&e)) hosts.push_back(std::move(*h));
  std::ranges::stable_sort(hosts, [](const records::Host& a, const records::Host& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id.bytes() < b.id.bytes();
  });
  for (auto& h : hosts) {
    auto e = params::hosts::effective_params(vd, h, true);
    // One bad host does not end the export: it stays in its sorted place with only host_id filled
    // in, and the damaged set marks it.
    if (!e) {
      in.damaged.insert(h.id);
      params::EffectiveParams p;
      p.host_id = h.id;
      in.hosts.push_back({std::move(h), std::move(p)});
      continue;
    }
    in.hosts.push_back({std::move(h), std::move(*e)});
  }
  for (auto& e : TRY(doc::list<records::Tunnel>(vd)))
    if (auto* t = std::get_if<records::Tunnel>(&e)) in.tunnels[t->host_id].push_back(std::move(*t));
  // Record ids are time-ordered and big-endian: byte order is creation order.
  for (auto& [host, list] : in.tunnels)
    std::ranges::sort(list, [](const records::Tunnel& a, const records::Tunnel& b) { return a.id.bytes() < b.id.bytes(); });
  in.identities = TRY(export_identity_files(vd)).entries;
  return in;
}

VaultResult<ConfigInput> config_input(const storage::Storage& s) {
  // The document form does not look at the vault's state, so both refusals have to come first.
  if (s.closed() || s.replacing_document()) return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
  return config_input(s.vdoc());
}

}  // namespace korvane::vault::ops::config_export
