#pragma once
// Key wraps: one generation's key material sealed with HPKE (psk mode) to a
// recipient's X25519 key and signed by the device that made it (the
// sponsor), and the list of at most four wraps each member keeps.
#include <array>
#include <vector>

#include "sync/membership/keys.h"

namespace korvane::sync::membership {

enum class WrapKind : std::uint8_t { device = 1, qr = 2, recovery = 3, password = 4 };
std::string_view psk_id(WrapKind kind) noexcept;

inline constexpr std::size_t kWrapCtSize = 84;  // 68-byte key material and the tag
inline constexpr std::size_t kMaxWraps = 4;

struct SealedWrap {
  crypto::Bytes enc;  // 32
  crypto::Bytes ct;   // 84
  std::uint32_t code = 0;  // below 1000000
};
struct OpenedWrap {
  KeyMaterial material;
  std::uint32_t code = 0;
};

// `ikm_e` empty: a fresh ephemeral key (tests pass a fixed one).
VaultResult<SealedWrap> seal_wrap(WrapKind kind, const RecordId& vault_id, const RecordId& recipient,
                                  crypto::ByteView recipient_public, crypto::ByteView psk, const KeyMaterial& material,
                                  crypto::ByteView ikm_e = {});
VaultResult<OpenedWrap> open_wrap(WrapKind kind, const RecordId& vault_id, const RecordId& recipient,
                                  crypto::ByteView recipient_secret, crypto::ByteView psk,
                                  std::uint32_t expected_generation, crypto::ByteView enc, crypto::ByteView ct);

struct WrapEntry {
  std::uint32_t generation = 0;
  KeyId key_id{};
  RecordId sponsor;
  std::array<std::uint8_t, 32> enc{};
  std::array<std::uint8_t, kWrapCtSize> ct{};
  std::array<std::uint8_t, 64> sig{};
  WrapKind kind = WrapKind::device;
  bool operator==(const WrapEntry&) const = default;
};
using WrapList = std::vector<WrapEntry>;  // highest generation first

inline constexpr std::size_t kWrapSigningInputSize = 193;
std::array<std::uint8_t, kWrapSigningInputSize> wrap_signing_input(const WrapEntry& entry, const RecordId& vault_id,
                                                                   const RecordId& recipient);

// The signing device, with its Ed25519 seed.
struct Sponsor {
  RecordId device_id;
  crypto::ByteView sign_seed;
};
struct Recipient {
  RecordId device_id;
  crypto::ByteView kex_public_key;
};
// A device-kind wrap of `material`, signed by the sponsor.
VaultResult<WrapEntry> wrap_key(const RecordId& vault_id, const KeyMaterial& material, const Sponsor& sponsor,
                                const Recipient& recipient);
VaultResult<void> verify_wrap(const WrapEntry& entry, const RecordId& vault_id, const RecordId& recipient,
                              crypto::ByteView sponsor_public_key);

// Drops the entries of E's generation and those below `floor`, adds E, sorts
// by generation (highest first, stable) and keeps the first four.
void insert_wrap(WrapList& list, WrapEntry entry, std::uint32_t floor);

}  // namespace korvane::sync::membership
