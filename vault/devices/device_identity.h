#pragma once
// The self-signed identity a device publishes for a vault: its signing and
// key-agreement public keys, bound to the vault, the device and a time.
#include <array>
#include <cstdint>

#include "vault/key_tree/wrap.h"

namespace korvane::vault {

struct DeviceIdentity {
  std::array<std::uint8_t, 64> signature{};
  std::array<std::uint8_t, 32> sign_public_key{};
  std::array<std::uint8_t, 32> kex_public_key{};
  std::uint64_t created_at = 0;  // ms since the Unix epoch
};

namespace device_identity {

inline constexpr std::string_view kLabel = "korvane/v1/device-identity\n";
inline constexpr std::size_t kSigningInputSize = 131;

// label (27) || vault id || device id || sign key || kex key || created_at (LE).
std::array<std::uint8_t, kSigningInputSize> signing_input(const RecordId& vault_id, const RecordId& device_id,
                                                          crypto::ByteView sign_public_key,
                                                          crypto::ByteView kex_public_key, std::uint64_t created_at);

// Verifies the identity with its own signing key; the caller must already
// have bound that key to the device. Any failure is "vault authentication
// failed".
VaultResult<void> check(const DeviceIdentity& identity, const RecordId& vault_id, const RecordId& device_id);

}  // namespace device_identity
}  // namespace korvane::vault
