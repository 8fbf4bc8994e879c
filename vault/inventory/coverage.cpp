#include "vault/inventory/coverage.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "vault/doc/deployments.h"
#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/params/effective.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;
}  // namespace

VaultResult<bool> is_member(const doc::VaultDoc& vd, const RecordId& device_id) {
  const auto text = device_id.to_string();
  if (doc::is_tombstoned(vd, text)) return false;
  auto row = TRY(doc::read_in(vd, doc::roots::devices, text));
  if (!row) return false;
  if (!row->is_object()) return verr(K::newer_writer_required);
  auto at = row->find("removed_at");
  if (at == row->end() || at->is_null()) return true;
  if (!at->is_number_integer()) return verr(K::newer_writer_required);
  return false;
}

namespace {

bool tries_public_key(const params::EffectiveParams& e) {
  const auto& order = e.auth_order.value;
  return std::find(order.begin(), order.end(), records::AuthMethod::public_key) != order.end();
}


// The hosts a key is counted on, by its reach.
std::set<RecordId> counted_hosts(const HostKeyUsage& usage, const RecordId& key_id, KeyReach reach) {
  std::set<RecordId> out;
  if (reach == KeyReach::untracked) return out;
  if (auto it = usage.by_key.find(key_id); it != usage.by_key.end()) out = it->second;
  if (reach == KeyReach::all_public_key_hosts) out.insert(usage.any_key_hosts.begin(), usage.any_key_hosts.end());
  return out;
}
}  // namespace

VaultResult<HostKeyUsage> host_key_usage(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto listed = TRY(doc::list<records::Host>(s.vdoc()));
  HostKeyUsage usage;
  for (const auto& entry : listed) {
    if (s.closed()) return verr(K::storage_failed);
    const auto* listed_host = std::get_if<records::Host>(&entry);
    if (!listed_host) continue;
    auto host = TRY(doc::get<records::Host>(s.vdoc(), listed_host->id));
    if (!host) continue;
    auto e = TRY(params::hosts::effective_params(s.vdoc(), *host, true));
    const auto* ids = std::get_if<std::vector<RecordId>>(&e.key_ids.value);
    if (ids && ids->empty() && tries_public_key(e)) usage.any_key_hosts.insert(host->id);
    if (ids)
      for (const auto& k : *ids) usage.by_key[k].insert(host->id);
  }
  return usage;
}

VaultResult<KeyReach> key_reach(const storage::Storage& s, const RecordId& key_id) {
  if (s.closed()) return verr(K::storage_failed);
  auto key = TRY(get_key_metadata(s.vdoc(), key_id));
  if (!key) return std::unexpected(VaultError::invalid("key_id"));
  if (key->kind == "software") return KeyReach::untracked;
  if (key->kind != "hardware" || !key->device_id) return KeyReach::named_hosts;
  return TRY(is_member(s.vdoc(), *key->device_id)) ? KeyReach::all_public_key_hosts : KeyReach::named_hosts;
}

VaultResult<std::vector<KeyInventoryRow>> inventory(const storage::Storage& s) {
  auto rows = TRY(list_deployments(s));
  if (rows.empty()) return rows;
  auto usage = TRY(host_key_usage(s));
  for (auto& row : rows) {
    const auto reach = TRY(key_reach(s, row.id));
    const auto counted = counted_hosts(usage, row.id, reach);
    const auto deployed = static_cast<std::size_t>(std::count_if(
        row.deployed_on.begin(), row.deployed_on.end(), [&](const RecordId& h) { return counted.contains(h); }));
    if (deployed > counted.size()) return verr(K::document_invalid);
    row.missing_count = static_cast<std::uint32_t>(
        std::min<std::size_t>(counted.size() - deployed, std::numeric_limits<std::uint32_t>::max()));
  }
  return rows;
}

VaultResult<std::vector<RecordId>> missing_hosts(const storage::Storage& s, const RecordId& key_id) {
  if (s.closed()) return verr(K::storage_failed);
  const auto reach = TRY(key_reach(s, key_id));
  if (reach == KeyReach::untracked) return std::vector<RecordId>{};
  auto usage = TRY(host_key_usage(s));
  std::vector<RecordId> out;
  for (const auto& host : counted_hosts(usage, key_id, reach)) {
    if (s.closed()) return verr(K::storage_failed);
    auto dep = TRY(doc::read_deployment(s.vdoc(), records::KeyDeployment::entry_text(key_id, host)));
    if (!dep || dep->state != records::DeploymentState::deployed) out.push_back(host);
  }
  return out;
}

VaultResult<std::vector<RecordId>> any_key_hosts(const storage::Storage& s) {
  auto usage = TRY(host_key_usage(s));
  return std::vector<RecordId>(usage.any_key_hosts.begin(), usage.any_key_hosts.end());
}

}  // namespace korvane::vault::inventory
