/*
 * Builds the bytes that a device identity signs and checks a signature over them. The check
 * rebuilds the input from the identity's keys and time and from the ids the caller passes, so an
 * identity signed for another vault or device fails.
 */
#include "vault/devices/device_identity.h"

#include <algorithm>

namespace korvane::vault::devices {

// The buffer size counts on this length: 27 + 16 + 16 + 32 + 32 + 8 = 131. A longer label would
// push the last field past the end of `out`.
static_assert(kIdentityLabel.size() == 27 && kIdentityLabel.back() == '\n');

std::array<std::uint8_t, kIdentitySigningInputSize> identity_signing_input(const RecordId& vault_id,
                                                                           const RecordId& device_id,
                                                                           crypto::ByteView sign_public_key,
                                                                           crypto::ByteView kex_public_key,
                                                                           std::int64_t created_at) {
  std::array<std::uint8_t, kIdentitySigningInputSize> out{};
  auto* p = out.data();
  p = std::copy(kIdentityLabel.begin(), kIdentityLabel.end(), p);
  p = std::copy(vault_id.bytes().begin(), vault_id.bytes().end(), p);
  p = std::copy(device_id.bytes().begin(), device_id.bytes().end(), p);
  // Keys of another length leave their slot zero; the check then fails.
  if (sign_public_key.size() == 32) std::copy(sign_public_key.begin(), sign_public_key.end(), p);
  // Moves on even when no key was copied, so the later fields keep their offsets.
  p += 32;
  if (kex_public_key.size() == 32) std::copy(kex_public_key.begin(), kex_public_key.end(), p);
  p += 32;
  // Shifts the unsigned form, low byte first; a negative time goes in as its two's complement.
  for (int i = 0; i < 8; ++i) *p++ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(created_at) >> (8 * i));
  return out;
}

VaultResult<void> check_identity(const DeviceIdentity& identity, const RecordId& vault_id, const RecordId& device_id) {
  auto input = identity_signing_input(vault_id, device_id, identity.sign_public_key, identity.kex_public_key,
                                      identity.created_at);
  return key_tree::verify(identity.sign_public_key, input, identity.signature);
}

}  // namespace korvane::vault::devices
