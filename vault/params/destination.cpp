/*
 * Captures where a saved password would go and compares two such captures.
 */
#include "vault/params/destination.h"

namespace korvane::vault::params::hosts {

Destination destination_of(const std::string& address, const EffectiveParams& e) {
  return {address, e.user.value, e.port.value, e.jump.value, e.password_source};
}

Expected<void, VaultError> destination_changed(const Destination& recorded, const Destination& current) {
  if (!recorded.password_source) return {};
  // Another source layer means another saved password, so even a new address passes here; only the
  // same layer goes on to the comparison.
  if (recorded.password_source != current.password_source) return {};
  if (recorded.address == current.address && recorded.user == current.user && recorded.port == current.port &&
      recorded.jump == current.jump)
    return {};
  return std::unexpected(VaultError::of(VaultError::Kind::password_target_changed));
}

}  // namespace korvane::vault::params::hosts
