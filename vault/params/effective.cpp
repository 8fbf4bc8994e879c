/*
 * Lines up a host's layers, from its own parameters through its groups to the defaults, and merges
 * them into what applies. `effective_params` also finds the nearest saved password and the
 * dangling references; the resolvers and the jump-chain walk build on it. `add_effective` is the
 * lighter path for listings: it merges without password lookup or reference check, and skips what
 * needs a newer writer. The code reads the vault document and changes nothing in it.
 */
#include "vault/params/effective.h"

#include <algorithm>

#include "vault/doc/list.h"
#include "vault/doc/settings.h"
#include "vault/records/host_rules.h"
#include "vault/params/stored.h"

namespace korvane::vault::params::hosts {
namespace {
using K = VaultError::Kind;

VaultResult<bool> holds_password(const doc::VaultDoc& vd, const ParamLayer& layer) {
  auto p = TRY(params::host_password(layer, vd));
  return p.has_value();
}

// Present: live (not tombstoned) and a key of its container, whatever its value.
bool present(const doc::VaultDoc& vd, std::string_view container, const RecordId& id) {
  const std::string text = id.to_string();
  return !doc::is_tombstoned(vd, text) && !vd.doc.root(container).get(text).absent();
}

}  // namespace

VaultResult<EffectiveParams> effective_params(const doc::VaultDoc& vd, const records::Host& host, bool stored) {
  auto chain = TRY(doc::group_ancestors(vd, host.group_id));
  auto defaults = TRY(doc::read_settings_defaults(vd));

  // The layers point into `host`, `chain` and `defaults`, which must stay alive and unmoved until
  // the merge is done.
  std::vector<params::Layer> layers;
  layers.push_back({{ParamLayer::Kind::host, host.id}, &host.params, false});
  for (const records::Group& g : chain) layers.push_back({{ParamLayer::Kind::group, g.id}, &g.params, false});
  layers.push_back({{ParamLayer::Kind::defaults, {}}, &defaults, false});
  // Only the first layer holding a password is looked up; a host never
  // saved has none of its own.
  for (std::size_t i = stored ? 0 : 1; i < layers.size(); ++i) {
    // For a host that is not stored, looking up layer 0 would fail with "invalid id" in
    // `layer_map`, not just find nothing, so the walk has to start at 1.
    auto has = TRY(holds_password(vd, layers[i].layer));
    if (has) {
      layers[i].has_password = true;
      break;
    }
  }
  EffectiveParams e = params::merge_layers(layers);
  e.host_id = host.id;
  e.address = host.address;

  // Dangling references are collected, not refused, so a host with a deleted key still resolves. A
  // missing jump host fails later, when `resolve_jump_chain` loads it.
  for (const auto& id : e.key_list())
    if (!present(vd, doc::roots::keys, id)) e.missing_refs.insert(id);
  if (e.startup_snippet_id.value && !present(vd, doc::roots::snippets, *e.startup_snippet_id.value))
    e.missing_refs.insert(*e.startup_snippet_id.value);
  for (const auto& id : e.jump_hosts())
    if (!present(vd, doc::roots::hosts, id)) e.missing_refs.insert(id);
  return e;
}

VaultResult<EffectiveParams> effective_params_for(const doc::VaultDoc& vd, const RecordId& host_id) {
  auto h = TRY(doc::get<records::Host>(vd, host_id));
  if (!h) return std::unexpected(VaultError::invalid("id"));
  return effective_params(vd, *h, true);
}

VaultResult<EffectiveParams> resolve(const storage::Storage& s, const RecordId& host_id) {
  if (s.closed()) return verr(K::storage_failed);
  return effective_params_for(s.vdoc(), host_id);
}

VaultResult<EffectiveParams> resolve_checked(const storage::Storage& s, const records::Host& edited) {
  if (s.closed()) return verr(K::storage_failed);
  TRY(records::hosts::validate_host(edited));
  auto stored = TRY(doc::get<records::Host>(s.vdoc(), edited.id));
  auto e = TRY(effective_params(s.vdoc(), edited, stored.has_value()));
  if (!stored) {
    // The walk may have found a group's or the defaults' password; without a stored destination to
    // compare with, it is withheld.
    e.password_source.reset();
    return e;
  }
  auto before = TRY(effective_params(s.vdoc(), *stored, true));
  // The comparison includes the password source, so an edit that moves the host from one group's
  // password to another's drops it even when address, user, port and route stay equal.
  if (destination_of(before) != destination_of(e)) e.password_source.reset();
  return e;
}

VaultResult<void> resolve_jump_chain(const doc::VaultDoc& vd, const EffectiveParams& e, std::vector<RecordId>& path,
                                     std::vector<EffectiveParams>& resolved) {
  for (const auto& id : e.jump_hosts()) {
    // `path` holds the hosts whose routes are still being walked, so a hit is a cycle. The search
    // of `resolved` below refuses a host reached a second time through a finished branch.
    if (std::find(path.begin(), path.end(), id) != path.end()) return std::unexpected(VaultError::invalid("jump_loop"));
    for (const auto& r : resolved)
      if (r.host_id == id) return std::unexpected(VaultError::invalid("jump_loop"));
    // `path` includes the starting host, so the sum is one more than the jump hosts taken so far.
    // With seven taken it is 8 and the eighth passes; with eight taken it is 9 and the ninth
    // fails.
    if (path.size() + resolved.size() > kMaxJumpHosts) return std::unexpected(VaultError::invalid("jump"));
    auto jump = TRY(effective_params_for(vd, id));
    path.push_back(id);
    auto inner = resolve_jump_chain(vd, jump, path, resolved);
    // Popped before the error is passed on, so `path` is restored on failure too.
    path.pop_back();
    TRY(std::move(inner));
    // Added after the recursion, which puts the hosts needed to reach this one in front of it.
    resolved.push_back(std::move(jump));
  }
  return {};
}

VaultResult<void> check_resolvable(const doc::VaultDoc& vd, const std::vector<RecordId>& ids) {
  for (const auto& id : ids) {
    auto h = TRY(doc::get<records::Host>(vd, id));
    if (!h) return std::unexpected(VaultError::invalid("id"));
    auto e = TRY(effective_params(vd, *h, true));
    // Fresh vectors for each id: the bound and the loop check apply to one route, not to the whole
    // list.
    std::vector<RecordId> path{id};
    std::vector<EffectiveParams> resolved;
    TRY(resolve_jump_chain(vd, e, path, resolved));
  }
  return {};
}

VaultResult<void> add_effective(const doc::VaultDoc& vd, const std::vector<const records::Host*>& hosts, HostList& out) {
  auto defaults = doc::read_settings_defaults(vd);
  if (!defaults) {
    // Defaults that need a newer writer leave `out` untouched and still succeed, so the listing
    // goes on without these extras.
    if (defaults.error().kind == K::newer_writer_required) return {};
    return std::unexpected(defaults.error());
  }
  // One chain per distinct group; none: a chain this version cannot read.
  std::map<std::optional<RecordId>, std::optional<std::vector<records::Group>>> chains;
  for (const records::Host* h : hosts) {
    // Hosts without a group share the entry under the empty key.
    auto it = chains.find(h->group_id);
    if (it == chains.end()) {
      auto chain = doc::group_ancestors(vd, h->group_id);
      if (!chain && chain.error().kind != K::newer_writer_required) return std::unexpected(chain.error());
      std::optional<std::vector<records::Group>> kept;
      if (chain) kept = std::move(*chain);
      it = chains.emplace(h->group_id, std::move(kept)).first;
    }
    // A host whose chain could not be read gets neither keys nor a destination; the others are
    // still filled in.
    if (!it->second) continue;
    EffectiveParams e = params::merge(*h, *it->second, *defaults);
    if (auto keys = e.key_list(); !keys.empty()) out.key_ids.emplace(h->id, std::move(keys));
    out.destinations.emplace(h->id, format_destination(h->address, e.user.value, e.port.value));
  }
  return {};
}

}  // namespace korvane::vault::params::hosts
