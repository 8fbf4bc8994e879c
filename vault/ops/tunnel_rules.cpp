/*
 * Builds new tunnel records and decides whether a tunnel may be saved. `validate` passes both
 * endpoints to `endpoint_valid` with the tunnel's kind and their side, since a path or port can be
 * fine on one side and refused on the other. The first refusal ends the check and names its field.
 */
#include "vault/ops/tunnel_rules.h"

#include <algorithm>

#include "vault/records/text_rules.h"

namespace korvane::vault::ops::tunnels {
namespace {

// The server side: a "~/" path is relative to the remote user's home there.
bool on_server(records::TunnelKind kind, Side side) {
  return (kind == records::TunnelKind::local && side == Side::target) ||
         (kind == records::TunnelKind::remote && side == Side::listen);
}

}  // namespace

records::Tunnel new_tunnel(std::string name, const RecordId& id, const RecordId& host_id, records::TunnelKind kind, records::Endpoint listen,
                  std::optional<records::Endpoint> target, std::int64_t now_ms) {
  records::Tunnel t;
  t.id = id;
  t.created_at = t.updated_at = now_ms;
  t.name = std::move(name);
  t.host_id = host_id;
  t.kind = kind;
  t.listen = std::move(listen);
  t.target = std::move(target);
  t.autostart = records::TunnelAutostart::manual;
  t.autostart_device_ids = records::RecordSet{};
  t.enabled = true;
  return t;
}

bool endpoint_valid(const records::Endpoint& e, records::TunnelKind kind, Side side) {
  if (const auto* u = std::get_if<records::UnixEndpoint>(&e.where)) {
    const std::string& p = u->path;
    // "~/" alone is no home path; it falls through to the "/" test and is refused there.
    bool home = p.starts_with("~/") && p.size() > 2;
    if (home) {
      if (!on_server(kind, side)) return false;
    } else if (!p.starts_with("/")) {
      return false;
    }
    return p.size() <= 103 && records::text::is_valid_text(p, 1, 103);
  }
  const auto& t = std::get<records::TcpEndpoint>(e.where);
  if (!records::text::is_valid_text(t.host, 1, records::text::kUnlimited) || records::text::has_white_space(t.host)) return false;
  // Port 0 is left to a remote forward's listener, where the SSH server picks a free port.
  if (t.port == 0 && !(kind == records::TunnelKind::remote && side == Side::listen)) return false;
  return true;
}

Expected<void, VaultError> validate(const records::Tunnel& t) {
  auto bad = [](const char* f) { return std::unexpected(VaultError::invalid(f)); };
  if (!records::text::is_valid_text(t.name, 1, 128)) return bad("name");
  // `endpoint_valid` would accept an absolute socket path here, so a dynamic tunnel's listener
  // needs this extra test.
  if (t.kind == records::TunnelKind::dynamic && std::holds_alternative<records::UnixEndpoint>(t.listen.where)) return bad("listen");
  if (!endpoint_valid(t.listen, t.kind, Side::listen)) return bad("listen");
  if (t.kind == records::TunnelKind::dynamic) {
    if (t.target) return bad("target");
  } else if (!t.target || !endpoint_valid(*t.target, t.kind, Side::target)) {
    return bad("target");
  }
  // No set at all passes, and so does an empty one; a single entry whose second member is false
  // refuses the tunnel.
  if (t.autostart_device_ids &&
      std::any_of(t.autostart_device_ids->begin(), t.autostart_device_ids->end(),
                  [](const auto& e) { return !e.second; }))
    return bad("autostart_device_ids");
  return {};
}

}  // namespace korvane::vault::ops::tunnels
