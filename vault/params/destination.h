#pragma once
// Where a host's saved password would go: address, effective user, port and
// route, and which layer the password comes from.
#include <cstdint>
#include "common/result.h"
#include <optional>
#include <string>

#include "common/component_errors/vault_error.h"
#include "vault/params/merge.h"

namespace korvane::vault::params::hosts {

struct Destination {
  std::string address;
  std::optional<std::string> user;
  std::uint16_t port = 22;
  records::JumpSpec jump = records::JumpNone{};
  std::optional<ParamLayer> password_source;
  bool operator==(const Destination&) const = default;
};

Destination destination_of(const std::string& address, const EffectiveParams& e);
inline Destination destination_of(const EffectiveParams& e) { return destination_of(e.address, e); }
// `VaultError::PasswordTargetChanged` when the same saved password would now
// go to another address, user, port or route.
Expected<void, VaultError> destination_changed(const Destination& recorded, const Destination& current);

}  // namespace korvane::vault::params::hosts
