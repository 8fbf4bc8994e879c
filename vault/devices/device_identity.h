#pragma once
// The self-signed identity a device publishes for a vault: its signing and
// key-agreement public keys, bound to the vault, the device and a time.
#include <array>
#include <cstdint>

#include "vault/key_tree/wrap.h"

namespace korvane::vault::devices {

struct DeviceIdentity {
  std::array<std::uint8_t, 64> signature{};
  std::array<std::uint8_t, 32> sign_public_key{};
  std::array<std::uint8_t, 32> kex_public_key{};
  std::int64_t created_at = 0;  // ms since the Unix epoch; negative before it
};

inline constexpr std::string_view kIdentityLabel = "korvane/v1/device-identity\n";
inline constexpr std::size_t kIdentitySigningInputSize = 131;

// label (27) || vault id || device id || sign key || kex key || created_at (LE).
std::array<std::uint8_t, kIdentitySigningInputSize> identity_signing_input(const RecordId& vault_id,
                                                                           const RecordId& device_id,
                                                                           crypto::ByteView sign_public_key,
                                                                           crypto::ByteView kex_public_key,
                                                                           std::int64_t created_at);

// Verifies the identity with its own signing key; the caller must already
// have bound that key to the device. Any failure is "vault authentication
// failed".
VaultResult<void> check_identity(const DeviceIdentity& identity, const RecordId& vault_id, const RecordId& device_id);

}  // namespace korvane::vault::devices
