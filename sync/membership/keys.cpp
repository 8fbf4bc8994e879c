/*
 * Turns a generation key and the vault secret into key ids and purpose-bound keys; equal inputs
 * give equal results on every member device, so none of these values has to be sent.
 */
#include "sync/membership/keys.h"

namespace korvane::sync::membership {

static_assert(kKeyIdLabel.size() == 14 && kSyncLabel.size() == 15 && kWrapPskLabel.size() == 19);

Key32 derive_key(const RecordId& salt, crypto::ByteView input, std::string_view info) {
  return vault::key_tree::derive(input, salt, info);
}

KeyId key_id(crypto::ByteView generation_key) {
  return key_id_bytes(vault::key_tree::key_id_of(generation_key));
}

// Byte 0 ends up least significant: {1, 2, 0, 0, 0, 0, 0, 0} gives 0x0201 = 513, and
// key_id_bytes(513) gives the same bytes back.
std::uint64_t key_id_number(const KeyId& id) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | id[static_cast<std::size_t>(i)];
  return v;
}

KeyId key_id_bytes(std::uint64_t number) noexcept {
  KeyId out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return out;
}

SyncKey sync_key_of(const RecordId& vault_id, std::uint32_t generation, const Key32& vk) {
  SyncKey k;
  k.key_id = key_id(vk);
  k.key = derive_key(vault_id, vk, kSyncLabel);
  k.vault_id = vault_id;
  k.generation = generation;
  return k;
}

Key32 device_wrap_psk(const RecordId& vault_id, const Key32& fk) { return derive_key(vault_id, fk, kWrapPskLabel); }

}  // namespace korvane::sync::membership
