#pragma once
// Opening vault key wraps, device signatures, the sync head and text checks.
#include <array>
#include <string_view>

#include "vault/key_tree/local_keys.h"

namespace korvane::vault {

namespace key_tree {
// The 53-byte HPKE info of a key wrap.
std::array<std::uint8_t, 53> wrap_info(const RecordId& vault_id, std::uint8_t kind, const RecordId& owner,
                                       std::uint32_t generation);

struct StoredWrap {
  crypto::Bytes enc;  // 32 bytes
  crypto::Bytes ct;
};
struct OpenedWrap {
  std::uint32_t generation = 0;
  SecretBytes key_material;  // 64 bytes
  std::uint32_t code = 0;    // six digits
};
// kind_index 0..3 stands for wrap kinds 1..4.
VaultResult<OpenedWrap> open_key_wrap(unsigned kind_index, const RecordId& vault_id, const RecordId& owner,
                                      crypto::ByteView receiver_secret, crypto::ByteView psk,
                                      std::uint32_t expected_generation, const StoredWrap& wrap);

VaultResult<std::array<std::uint8_t, 64>> sign(crypto::ByteView signing_key, crypto::ByteView message);
VaultResult<void> verify(crypto::ByteView public_key, crypto::ByteView message, crypto::ByteView signature);

struct Head {
  std::uint32_t format = 1;
  static VaultResult<Head> deserialize(crypto::ByteView json);
};
}  // namespace key_tree

}  // namespace korvane::vault
