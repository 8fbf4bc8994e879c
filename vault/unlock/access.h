#pragma once
// The vault's access records: "recovery" and "password" in the root map "access".
#include "vault/crdt/document.h"
#include "vault/sync_meta/sync_meta.h"
#include "vault/unlock/unlock.h"

namespace korvane::vault::unlock {

VaultResult<void> write_recovery(crdt::Map& access, const key_tree::FieldKey& fk, const unlock::RecoveryKeys& rk);
VaultResult<void> write_password(const UnlockHeader& h, crdt::Map& access, const key_tree::FieldKey& fk,
                                 std::string_view password, std::int64_t key_version);
// The X25519 secret and pre-shared key of a password key.
struct PasswordKeys {
  key_tree::Key32 x25519_secret;
  std::array<std::uint8_t, 32> public_key{};
  key_tree::Key32 psk;
};
VaultResult<PasswordKeys> password_keys(const RecordId& vault_id, const key_tree::Key32& password_key);
VaultResult<std::array<std::uint8_t, 32>> password_public_key(const RecordId& vault_id, const KdfParams& kdf,
                                                              crypto::ByteView salt, std::string_view password);

// The password pre-shared key sealed in the password record ("password.psk");
// anything but 32 opened bytes is a damaged document.
VaultResult<key_tree::Key32> open_password_psk(const key_tree::FieldKey& fk, crypto::ByteView sealed);

// The synchronised vault key, opened by a joining device from the meta's
// password or recovery wrap.
struct VaultKey {
  SecretBytes key_material;  // 64 bytes
  std::uint32_t generation = 0;
};
VaultResult<VaultKey> open_with_password(const sync_meta::Meta& meta, std::string_view password);
VaultResult<VaultKey> open_with_recovery(const sync_meta::Meta& meta, std::string_view phrase);

}  // namespace korvane::vault::unlock
