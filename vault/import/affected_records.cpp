/*
 * Turns a list of omitted fields, each a [container, id, path] triple, into the hosts and groups
 * they affect. The triples first give a set of directly affected records; the links between
 * records are then turned round, and a walk along them adds whatever depends on those. If group A
 * is listed, group B below it, host H in B and a host that jumps through H are all returned. A
 * malformed list refuses the whole call, while an absent one gives empty sets.
 */
#include "vault/import/affected_records.h"

#include <map>

namespace korvane::vault::import {
namespace {

std::unexpected<VaultError> refused() { return std::unexpected(VaultError::invalid("json_import")); }

// Gives no hosts when the jump setting is unset or holds something other than a chain.
std::vector<RecordId> jump_hosts(const records::ConnectionParams& p) {
  if (!p.jump) return {};
  if (const auto* chain = std::get_if<records::JumpChain>(&*p.jump)) return chain->hosts;
  return {};
}

}  // namespace

VaultResult<AffectedSets> affected_records(const doc::Json* omissions, const std::vector<records::Host>& hosts,
                                           const std::vector<records::Group>& groups) {
  AffectedSets out;
  if (!omissions || omissions->is_null()) return out;
  auto fields = omissions->find("fields");
  if (fields == omissions->end()) return out;
  if (!fields->is_array()) return refused();
  for (const auto& entry : *fields) {
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() || !entry[2].is_string())
      return refused();
    const auto& container = entry[0].get_ref<const std::string&>();
    const auto& id_text = entry[1].get_ref<const std::string&>();
    const auto& path = entry[2].get_ref<const std::string&>();
    if (container == "hosts" || container == "groups") {
      auto id = RecordId::parse(id_text);
      // The id has to be spelled exactly as to_string writes it; another spelling of the same id
      // is refused. It need not belong to a host or group passed in.
      if (!id || id->to_string() != id_text) return refused();
      (container == "hosts" ? out.hosts : out.groups).insert(*id);
    } else if (container == "settings") {
      // Defaults and the host key policy affect every host and group. Other settings and other
      // containers add nothing, but their entries must still have the right shape.
      if ((path.size() >= 9 && path.starts_with("defaults.")) || path == "host_key_policy") {
        for (const auto& h : hosts) out.hosts.insert(h.id);
        for (const auto& g : groups) out.groups.insert(g.id);
      }
    } else if (container == "known_hosts") {
      for (const auto& h : hosts) out.hosts.insert(h.id);
    }
  }
  // What depends on what: a group on its parent, a host on its group, either on its jump hosts.
  std::map<RecordId, std::vector<RecordId>> dependents;
  auto index = [&](const RecordId& id, const std::optional<RecordId>& above, const records::ConnectionParams& p) {
    if (above) dependents[*above].push_back(id);
    for (const auto& j : jump_hosts(p)) dependents[j].push_back(id);
  };
  for (const auto& g : groups) index(g.id, g.parent_id, g.params);
  for (const auto& h : hosts) index(h.id, h.group_id, h.params);
  std::set<RecordId> reached(out.hosts.begin(), out.hosts.end());
  reached.insert(out.groups.begin(), out.groups.end());
  std::vector<RecordId> work(reached.begin(), reached.end());
  // An id joins the work list only when it is first reached, so the walk ends even if groups or
  // jump hosts form a cycle.
  while (!work.empty()) {
    const RecordId id = work.back();
    work.pop_back();
    if (auto it = dependents.find(id); it != dependents.end())
      for (const auto& d : it->second)
        if (reached.insert(d).second) work.push_back(d);
  }
  for (const auto& h : hosts)
    if (reached.contains(h.id)) out.hosts.insert(h.id);
  for (const auto& g : groups)
    if (reached.contains(g.id)) out.groups.insert(g.id);
  return out;
}

}  // namespace korvane::vault::import
