#pragma once
// Key ids of generation keys and the opening of sealed sync objects.
#include <functional>

#include "vault/key_tree/local_keys.h"

namespace korvane::vault::devices {

// A vault key of one generation.
struct GenerationKey {
  key_tree::Key32 key;
  std::uint32_t generation = 0;
};

// What the sealed-object opener of the sync code is handed.
struct ObjectKey {
  key_tree::Key32 key;  // derived from the generation key; zeroed on drop
  RecordId vault_id;
  std::uint64_t key_id = 0;
  std::uint32_t generation = 0;
};
// Checks a sealed object's header against the key record and the object the
// caller expects (which it carries), then opens it.
using ObjectOpener = std::function<VaultResult<SecretBytes>(const ObjectKey&, crypto::ByteView sealed)>;

inline constexpr std::string_view kObjectLabel = "korvane/v1/sync";

// First 8 bytes of SHA-256 of the key id label and the key, little-endian.
std::uint64_t sync_key_id(crypto::ByteView key32);

// Derives the object key of the generation for this vault and lets `opener`
// check and open `sealed`; its result is returned as it is.
VaultResult<SecretBytes> open_sync_object(const GenerationKey& key, const RecordId& vault_id,
                                          const ObjectOpener& opener, crypto::ByteView sealed);

}  // namespace korvane::vault::devices
