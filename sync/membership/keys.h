#pragma once
// The key material every member shares (a generation key, the fixed vault
// secret, the next generation's key during a rotation) and what is derived
// from it: key ids, the sync key of a generation, the device-wrap key.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vault/key_tree/local_keys.h"

namespace korvane::sync::membership {

using vault::VaultError;
using vault::VaultResult;
using vault::verr;
using Key32 = vault::key_tree::Key32;
using KeyId = std::array<std::uint8_t, 8>;  // digest order

inline constexpr std::string_view kKeyIdLabel = "korvane/v1/kid";
inline constexpr std::string_view kSyncLabel = "korvane/v1/sync";
inline constexpr std::string_view kWrapPskLabel = "korvane/v1/wrap-psk";

// One generation's key with the vault secret it travels with.
struct KeyMaterial {
  std::uint32_t generation = 0;
  Key32 vk;
  Key32 fk;
};

struct SyncKey {
  Key32 key;
  RecordId vault_id;
  KeyId key_id{};
  std::uint32_t generation = 0;
};

struct KeyRef {
  RecordId vault_id;
  RecordId device_id;
  KeyId key_id{};
  std::uint32_t generation = 0;
  bool operator==(const KeyRef&) const = default;
};

// HKDF-SHA-256: the salt is the 16 bytes, the output one 32-byte block.
Key32 derive_key(const RecordId& salt, crypto::ByteView input, std::string_view info);
// First 8 bytes of SHA-256 of the label and the 32 key bytes.
KeyId key_id(crypto::ByteView generation_key);
// The 64-bit form other code keeps: those 8 bytes read least significant first.
std::uint64_t key_id_number(const KeyId& id) noexcept;
KeyId key_id_bytes(std::uint64_t number) noexcept;

SyncKey sync_key_of(const RecordId& vault_id, std::uint32_t generation, const Key32& vk);
// The pre-shared key of device wraps: the same for every generation.
Key32 device_wrap_psk(const RecordId& vault_id, const Key32& fk);

}  // namespace korvane::sync::membership
