#pragma once
// Which endpoints a saved port forward may use, and the whole-tunnel check.
#include <cstdint>
#include "common/result.h"
#include <optional>
#include <string>

#include "common/component_errors/vault_error.h"
#include "vault/records/host.h"

namespace korvane::vault::ops::tunnels {

enum class Side : std::uint8_t { listen, target };

// A new saved forward: enabled, started by hand, no device starts it alone,
// created and updated at `now_ms`.
records::Tunnel new_tunnel(std::string name, const RecordId& id, const RecordId& host_id, records::TunnelKind kind, records::Endpoint listen,
                  std::optional<records::Endpoint> target, std::int64_t now_ms);

bool endpoint_valid(const records::Endpoint& endpoint, records::TunnelKind kind, Side side);
// Name, listen, target and autostart devices, in that order.
Expected<void, VaultError> validate(const records::Tunnel& tunnel);

}  // namespace korvane::vault::ops::tunnels
