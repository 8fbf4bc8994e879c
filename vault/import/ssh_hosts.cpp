/*
 * Plans and applies a batch of hosts read from an ssh_config. Planning validates each entry and
 * merges it over the stored host of the same id. Applying plans again inside one journal commit,
 * compares that with the expected rows, writes them, and then checks password destinations, routes
 * and tunnels against the written state. An error at any step fails the commit.
 */
#include "vault/import/ssh_hosts.h"

#include <algorithm>
#include <set>

#include "vault/doc/records_access.h"
#include "vault/ops/tunnel_forwards.h"
#include "vault/params/destination.h"
#include "vault/params/effective.h"
#include "vault/records/host_rules.h"

namespace korvane::vault::import::ssh_hosts {
namespace {

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

}  // namespace

records::Host merge_entry(const records::Host& stored, const records::Host& imported) {
  records::Host out = stored;
  out.address = imported.address;
  out.updated_at = imported.updated_at;
  take(out.ssh_config_alias, imported.ssh_config_alias);
  // An empty extra text means the import has nothing to say, so the stored one stays.
  if (!imported.ssh_config_extra.empty()) out.ssh_config_extra = imported.ssh_config_extra;
  const records::ConnectionParams& in = imported.params;
  records::ConnectionParams& p = out.params;
  take(p.user, in.user);
  take(p.port, in.port);
  take(p.key_ids, in.key_ids);
  take(p.jump, in.jump);
  take(p.forward_agent, in.forward_agent);
  take(p.keepalive_interval_s, in.keepalive_interval_s);
  take(p.connect_timeout_s, in.connect_timeout_s);
  // Variables merge by name: stored A=1, B=2 with imported B=3 gives A=1, B=3. Nothing is removed.
  for (const auto& [name, value] : in.env) p.env[name] = value;
  return out;
}

VaultResult<std::vector<records::Host>> plan(const doc::VaultDoc& vd, const std::vector<HostImportEntry>& entries) {
  if (entries.size() > kMaxEntries) return std::unexpected(VaultError::of(VaultError::Kind::input_too_large));
  std::set<RecordId> ids;
  std::vector<records::Host> out;
  for (const auto& e : entries) {
    if (!e) continue;
    TRY(records::hosts::validate_host(*e));
    // A repeated id is refused, as the later row would overwrite the earlier one.
    if (!ids.insert(e->id).second) return std::unexpected(VaultError::invalid("id"));
    auto stored = TRY(doc::get<records::Host>(vd, e->id));
    records::Host h = stored ? merge_entry(*stored, *e) : *e;
    // Checked again because the merge mixes two hosts, and the result is a combination neither
    // check has seen.
    TRY(records::hosts::validate_host(h));
    out.push_back(std::move(h));
  }
  return out;
}

VaultResult<Applied> apply(storage::Storage& s, const std::vector<HostImportEntry>& entries,
                           const std::vector<records::Host>& expected, const std::vector<records::Tunnel>& forwards) {
  Applied stored;
  TRY(storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Planned on the document being changed, so the comparison covers the very state the puts will
    // alter.
    auto rows = TRY(plan(vd, entries));
    // Compared before the first put: a stale preview changes nothing.
    if (rows != expected) return std::unexpected(VaultError::of(VaultError::Kind::import_preview_stale));
    // Where each stored host's saved password goes now: an import that moves
    // it to another address, user, port or route is refused as a whole.
    std::vector<std::pair<RecordId, params::hosts::Destination>> recorded;
    for (const auto& h : rows) {
      // Read before any put, while the old address and parameters can still be seen. Hosts new to
      // the vault or without a password source have nothing to guard.
      auto stored = TRY(doc::get<records::Host>(vd, h.id));
      if (!stored) continue;
      auto e = TRY(params::hosts::effective_params(vd, *stored, true));
      if (e.password_source) recorded.emplace_back(h.id, params::hosts::destination_of(stored->address, e));
    }
    // All hosts are put before any destination is worked out again, because a route may lead
    // through another host of the same batch.
    for (const auto& h : rows) TRY(doc::put(vd, h.id, h));
    for (const auto& [id, before] : recorded) {
      auto now = TRY(doc::get<records::Host>(vd, id));
      if (!now) return std::unexpected(VaultError::invalid("id"));
      auto e = TRY(params::hosts::effective_params(vd, *now, true));
      TRY(params::hosts::destination_changed(before, params::hosts::destination_of(now->address, e)));
    }
    std::vector<RecordId> written;
    for (const auto& h : rows) written.push_back(h.id);
    TRY(params::hosts::check_resolvable(vd, written));
    std::vector<records::Tunnel> theirs;
    for (const auto& f : forwards)
      if (std::ranges::find(written, f.host_id) != written.end()) theirs.push_back(f);
    stored.tunnels = TRY(ops::tunnels::collect_forwards(vd, theirs));
    // Moved last, since the steps above still read the rows.
    stored.hosts = std::move(rows);
    return {};
  }));
  return stored;
}

}  // namespace korvane::vault::import::ssh_hosts
