#include "vault/import/tunnels_import.h"

#include <map>

#include "vault/doc/records_access.h"
#include "vault/ops/tunnel_rules.h"

namespace korvane::vault::import {
namespace {
using K = VaultError::Kind;
std::unexpected<VaultError> bad(const char* what) { return std::unexpected(VaultError::invalid(what)); }

// "listen" or "target": an object tagged "tcp" (host, port) or "unix" (path).
VaultResult<void> check_endpoint(const doc::Json& e) {
  if (!e.is_object()) return bad("tunnel");
  auto type = e.find("type");
  if (type == e.end() || !type->is_string()) return bad("endpoint");
  const auto& t = type->get_ref<const std::string&>();
  if (t == "tcp" && import::only_members(e, {"type", "host", "port"})) return {};
  if (t == "unix" && import::only_members(e, {"type", "path"})) return {};
  return bad("endpoint");
}

VaultResult<records::Tunnel> read_element(doc::Json j) {
  if (!import::only_members(j, {"id", "name", "kind", "created_at", "updated_at", "host_id", "enabled", "listen",
                                     "target", "autostart", "autostart_device_ids"}))
    return bad("tunnel");
  for (const char* side : {"listen", "target"}) {
    auto e = j.find(side);
    if (e == j.end() || e->is_null()) continue;
    TRY(check_endpoint(*e));
  }
  if (auto d = j.find("autostart_device_ids"); d != j.end() && !d->is_null()) {
    auto ids = import::id_list(*d);
    if (!ids) return bad("tunnel");
    *d = import::id_set_form(*ids);
  }
  auto t = records::Tunnel::deserialize(j);
  if (!t) return bad("tunnel");
  return std::move(*t);
}

VaultResult<doc::Json> tunnel_form(const records::Tunnel& t) {
  try {
    doc::Json j = t.to_value();
    if (!j.is_object()) return bad("tunnel");
    return j;
  } catch (...) {
    return bad("tunnel");
  }
}
}  // namespace

VaultResult<std::optional<doc::Json>> read_tunnel_ref(const doc::VaultDoc& vd, const RecordId& id) {
  auto t = TRY(doc::get<records::Tunnel>(vd, id));
  if (!t) return std::optional<doc::Json>{};
  auto j = TRY(tunnel_form(*t));
  return std::optional<doc::Json>(std::move(j));
}


VaultResult<TunnelImport> import_tunnels(const doc::VaultDoc& vd, std::vector<doc::Json> elements,
                                         const TunnelChoices& choices) {
  if (elements.size() > kMaxElements) return verr(K::input_too_large);
  TunnelImport out;
  IdSet seen;
  for (auto& element : elements) {
    auto t = TRY(read_element(std::move(element)));
    records::Tunnel& tunnel = t;
    if (!seen.insert(tunnel.id).second) return bad("tunnel_id");
    if (choices.tunnels_left_out.contains(tunnel.id) || choices.hosts_left_out.contains(tunnel.host_id)) {
      out.skipped.emplace_back(tunnel.id, tunnel.name);
      continue;
    }
    TRY(ops::tunnels::validate(tunnel));
    if (!choices.hosts_known.contains(tunnel.host_id)) {
      auto host = TRY(doc::get<records::Host>(vd, tunnel.host_id));
      if (!host) return bad("host_id");
    }
    auto stored = TRY(import::read_tunnel_ref(vd, tunnel.id));
    if (stored) {
      auto incoming = TRY(tunnel_form(tunnel));
      if (!stored->is_object()) return bad("tunnel");
      TRY(doc::merge_entries(tunnel.id, *stored, incoming, out.changes));
    } else if (tunnel.autostart == records::TunnelAutostart::on_app_start) {
      // Starting with the application only comes back when the user accepts it.
      tunnel.autostart = records::TunnelAutostart::manual;
      out.changes.push_back({"autostart", doc::Json("manual"), doc::Json("on_app_start"), tunnel.id, false});
    }
    out.pairs.emplace_back(std::move(tunnel), std::move(stored));
  }
  return out;
}

VaultResult<void> apply_tunnels(TunnelImport prepared, doc::VaultDoc& vd, std::int64_t now) {
  std::map<RecordId, std::vector<const doc::FieldChange*>> accepted;
  for (const auto& c : prepared.changes)
    if (c.accepted) accepted[c.record_id].push_back(&c);
  for (const auto& [incoming, seen] : prepared.pairs) {
    auto current = TRY(import::read_tunnel_ref(vd, incoming.id));
    bool same = seen ? (current && doc::json_equal(*current, *seen)) : !current;
    if (!same) return verr(K::import_preview_stale);
    auto mine = accepted.find(incoming.id);
    bool any = mine != accepted.end() && !mine->second.empty();
    if (current && !any) continue;
    doc::Json form;
    if (current) {
      form = std::move(*current);
    } else {
      auto f = TRY(tunnel_form(incoming));
      form = std::move(f);
    }
    if (any)
      for (const auto* c : mine->second)
        TRY(apply_change(*c, form));
    auto result = records::Tunnel::deserialize(form);
    if (!result) return bad("tunnel");
    if (current) result->updated_at = now;
    TRY(ops::tunnels::validate(*result));
    auto host = TRY(doc::get<records::Host>(vd, result->host_id));
    if (!host) return verr(K::import_preview_stale);
    TRY(doc::put<records::Tunnel>(vd, incoming.id, *result));
  }
  return {};
}

}  // namespace korvane::vault::import
