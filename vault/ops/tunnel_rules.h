#pragma once
// Which endpoints a saved port forward may use, and the whole-tunnel check.
#include <expected>

#include "common/component_errors/vault_error.h"
#include "vault/records/host.h"

namespace korvane::vault::tunnels {

enum class Side : std::uint8_t { listen, target };

bool endpoint_valid(const Endpoint& endpoint, TunnelKind kind, Side side);
// Name, listen, target and autostart devices, in that order.
std::expected<void, VaultError> validate(const Tunnel& tunnel);

}  // namespace korvane::vault::tunnels
