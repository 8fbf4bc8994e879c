/*
 * Sorts the deployments of an import into skipped, planned and unchanged ones, then writes those
 * that were accepted. Planning only reads the document and keeps, beside each planned entry, the
 * state it saw. Applying reads that state again and stops with an error if it differs. The planner
 * leaves `accepted` false, so nothing is written unless the caller sets it between the two calls.
 */
#include "vault/deployment_import/deployment_plan.h"

#include "vault/doc/deployments.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"

namespace korvane::vault::deployment_import {
namespace {
using K = VaultError::Kind;

// Absent hosts and keys and tombstoned ones count alike: not live.
VaultResult<bool> host_live(const doc::VaultDoc& vd, const RecordId& id) {
  auto h = TRY(doc::get<records::Host>(vd, id));
  return h.has_value();
}
VaultResult<bool> key_live(const doc::VaultDoc& vd, const RecordId& id) {
  auto k = TRY(inventory::get_key_metadata(vd, id));
  return k.has_value();
}
}  // namespace

VaultResult<DeploymentPlan> plan_deployments(const doc::VaultDoc& vd, const std::vector<ImportedDeployment>& imported,
                                             const DeploymentContext& context) {
  if (imported.size() > kMaxImportedDeployments) return verr(K::input_too_large);
  DeploymentPlan plan;
  std::set<DeploymentPair> seen;
  for (const auto& d : imported) {
    auto mapped = context.key_map.find(d.source_key_id);
    const RecordId key = mapped == context.key_map.end() ? d.source_key_id : mapped->second;
    const DeploymentPair pair{key, d.host_id};
    // The pair holds the mapped key, so two source keys that map to one vault key collide here.
    // Coming before the skip checks, a duplicate fails the whole plan even when its host is
    // skipped.
    if (!seen.insert(pair).second) return std::unexpected(VaultError::invalid("deployment_id"));
    // The skip text is built from the source key id, not the mapped one.
    if (context.skipped_hosts.contains(d.host_id) ||
        context.skipped_texts.contains(d.source_key_id.to_string() + ":" + d.host_id.to_string())) {
      plan.skipped.push_back(pair);
      continue;
    }
    // A host that the same import adds has no row in `vd` yet, so the live check would skip it.
    if (!context.hosts_added.contains(d.host_id)) {
      auto live = TRY(host_live(vd, d.host_id));
      if (!live) {
        plan.skipped.push_back(pair);
        continue;
      }
    }
    if (!context.keys_added.contains(d.source_key_id)) {
      auto live = TRY(key_live(vd, key));
      if (!live) {
        plan.skipped.push_back(pair);
        continue;
      }
    }
    auto current = TRY(doc::read_deployment(vd, records::KeyDeployment::entry_text(key, d.host_id)));
    // An entry equal to the stored one lands in neither list.
    if (current && *current == d.deployment) continue;
    plan.planned.emplace(pair, PlannedDeployment{d.deployment, current, false});
  }
  return plan;
}

VaultResult<std::size_t> apply_deployments(std::map<DeploymentPair, PlannedDeployment> planned, doc::VaultDoc& vd) {
  std::size_t written = 0;
  for (auto& [pair, entry] : planned) {
    if (!entry.accepted) continue;
    const auto text = records::KeyDeployment::entry_text(pair.first, pair.second);
    auto current = TRY(doc::read_deployment(vd, text));
    // Compares optionals, so an entry that appeared or vanished since planning is stale too.
    if (current != entry.current) return verr(K::import_preview_stale);
    auto key = TRY(key_live(vd, pair.first));
    if (!key) return verr(K::import_preview_stale);
    auto host = TRY(host_live(vd, pair.second));
    if (!host) return verr(K::import_preview_stale);
    // Entries written before a later one turns out stale stay in `vd`, so a failed call must not
    // be committed.
    TRY(doc::put_deployment(vd, text, entry.imported));
    ++written;
  }
  return written;
}

}  // namespace korvane::vault::deployment_import
