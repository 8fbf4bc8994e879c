/*
 * Answers how a host is reached without changing the document. alias_index lists the hosts in
 * export order along with the damaged ones, and the vault keeps that index until the document
 * version changes. resolve_route uses it to refuse routes with damaged hosts, and aliases_with
 * uses it to name hosts as the export does. describe_connection joins route and aliases into one
 * config block, while inherited_defaults puts a made-up host through the parameter resolver.
 */
#include "vault/ops/host_routes.h"

#include <algorithm>

#include "vault/doc/list.h"
#include "vault/doc/records_access.h"

namespace korvane::vault::ops::hosts {
namespace {

using K = VaultError::Kind;

// Has to match the order config_input sorts hosts in. Aliases are assigned over the ordered list,
// so with another order two hosts of the same name could get different aliases here than in the
// export.
bool export_order(const HostIndex::Entry& a, const HostIndex::Entry& b) {
  return a.created_at != b.created_at ? a.created_at < b.created_at : a.alias.id.bytes() < b.alias.id.bytes();
}

template <class T>
VaultResult<Inherited<T>> inherited(const doc::VaultDoc& vd, const params::Sourced<T>& v) {
  Inherited<T> out{v.value, std::nullopt};
  if (v.source.kind != params::ParamSource::Kind::group) return out;
  auto g = TRY(doc::get<records::Group>(vd, v.source.group_id));
  // A group that is gone leaves out only the name; the value still stands.
  if (g) out.group = g->name;
  return out;
}

}  // namespace

VaultResult<std::shared_ptr<const HostIndex>> alias_index(const storage::Storage& s) {
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  auto version = s.vdoc().doc.version_vector();
  // An equal version means the document is as it was when the index was built, so listing the
  // hosts and resolving each one again can be skipped.
  if (auto kept = s.derived<HostIndex>(); kept && kept->version == version) return kept;
  auto listed = doc::list<records::Host>(s.vdoc());
  if (!listed) return std::unexpected(VaultError::of(K::document_invalid));
  auto index = std::make_shared<HostIndex>();
  index->version = std::move(version);
  index->hosts.reserve(listed->size());
  for (auto& e : *listed) {
    if (const auto* u = std::get_if<doc::Unreadable>(&e)) {
      // There is no record to take a name or alias from, so this id goes into damaged only. A host
      // that reads but does not resolve goes into both lists.
      index->damaged.insert(u->id);
      continue;
    }
    auto& h = std::get<records::Host>(e);
    // The export writes such a host commented out: it still holds its alias.
    if (!params::hosts::effective_params(s.vdoc(), h, true)) index->damaged.insert(h.id);
    index->hosts.push_back({{std::move(h.name), std::move(h.ssh_config_alias), h.id}, h.created_at});
  }
  std::ranges::stable_sort(index->hosts, export_order);
  std::shared_ptr<const HostIndex> out = std::move(index);
  s.keep_derived(out);
  return out;
}

VaultResult<std::vector<params::EffectiveParams>> resolve_route(const storage::Storage& s,
                                                               const params::EffectiveParams& host) {
  std::vector<params::EffectiveParams> route;
  std::vector<RecordId> path{host.host_id};
  TRY(params::hosts::resolve_jump_chain(s.vdoc(), host, path, route));
  auto index = TRY(alias_index(s));
  // Checked after the chain is resolved, so an error in the chain itself is returned first.
  if (index->damaged.contains(host.host_id)) return std::unexpected(VaultError::of(K::newer_writer_required));
  for (const auto& j : route)
    if (index->damaged.contains(j.host_id)) return std::unexpected(VaultError::of(K::newer_writer_required));
  return route;
}

VaultResult<config_export::AliasTable> aliases_with(const storage::Storage& s, const records::Host& host) {
  auto index = TRY(alias_index(s));
  // The host as edited takes its stored entry's place, so an unsaved name
  // or alias counts and every other host keeps the alias the export gives.
  std::vector<HostIndex::Entry> entries;
  // One slot more than the index: a host not saved yet has no entry to replace.
  entries.reserve(index->hosts.size() + 1);
  for (const auto& x : index->hosts)
    if (x.alias.id != host.id) entries.push_back(x);
  // Added last and then sorted into place: with created_at 10, 20 and 30 and the host at 20 being
  // edited, the list is 10, 30, 20 here and 10, 20, 30 after the sort.
  entries.push_back({{host.name, host.ssh_config_alias, host.id}, host.created_at});
  std::ranges::stable_sort(entries, export_order);
  std::vector<config_export::AliasInput> alias_in;
  alias_in.reserve(entries.size());
  for (auto& x : entries) alias_in.push_back(std::move(x.alias));
  return config_export::assign_aliases(alias_in);
}

VaultResult<config_export::HostConfigEntry> describe_connection(const storage::Storage& s, const records::Host& host,
                                                               const params::EffectiveParams& e,
                                                               const config_export::AliasTable& aliases) {
  auto route = TRY(resolve_route(s, e));
  std::vector<config_export::EffectiveHost> jump_hosts;
  jump_hosts.reserve(route.size());
  for (auto& j : route) {
    if (std::holds_alternative<records::ProxyCommand>(j.jump.value))
      return std::unexpected(VaultError::invalid("proxy_command"));
    // The block writer takes the stored record together with the resolved parameters. The id is
    // read here, before j is moved into the list.
    auto h = TRY(doc::get<records::Host>(s.vdoc(), j.host_id));
    if (!h) return std::unexpected(VaultError::invalid("jump"));
    jump_hosts.push_back({std::move(*h), std::move(j)});
  }
  return config_export::write_host_block({host, e}, aliases, jump_hosts);
}

VaultResult<config_export::HostConfigEntry> connection_description(const storage::Storage& s,
                                                                  const records::Host& host) {
  // Validation comes first, so a host that fails it returns before the alias table is built.
  auto e = TRY(params::hosts::resolve_checked(s, host));
  auto aliases = TRY(aliases_with(s, host));
  return describe_connection(s, host, e, aliases);
}

VaultResult<InheritedDefaults> inherited_defaults(const storage::Storage& s, const std::optional<RecordId>& group) {
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  // A host that exists only in memory goes through the same resolver as stored ones, so whatever
  // it ends up with was inherited.
  records::Host blank;  // every setting unset
  blank.id = RecordId::make();
  blank.group_id = group;
  auto e = TRY(params::hosts::effective_params(s.vdoc(), blank, false));
  const auto& vd = s.vdoc();
  InheritedDefaults out;
  out.user = TRY(inherited(vd, e.user));
  auto port = TRY(inherited(vd, e.port));
  // Port 2222 becomes "2222" and port 0 an empty text; the group name is kept either way.
  out.port = {port.value == 0 ? std::string() : std::to_string(port.value), port.group};
  out.auth_order = TRY(inherited(vd, e.auth_order));
  out.key_ids = TRY(inherited(vd, e.key_ids));
  out.jump = TRY(inherited(vd, e.jump));
  out.forward_agent = TRY(inherited(vd, e.forward_agent));
  return out;
}

}  // namespace korvane::vault::ops::hosts
