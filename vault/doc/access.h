#pragma once
// The vault's access records: "recovery" and "password" in the root map "access".
#include "vault/crdt/document.h"
#include "vault/unlock/unlock.h"

namespace korvane::vault::access {

VaultResult<void> write_recovery(crdt::Map& access, const keys::FieldKey& fk, const recovery::RecoveryKeys& rk);
VaultResult<void> write_password(const UnlockHeader& h, crdt::Map& access, const keys::FieldKey& fk,
                                 std::string_view password, std::int64_t key_version);
// The X25519 secret and pre-shared key of a password key.
struct PasswordKeys {
  keys::Key32 x25519_secret;
  std::array<std::uint8_t, 32> public_key{};
  keys::Key32 psk;
};
VaultResult<PasswordKeys> password_keys(const RecordId& vault_id, const keys::Key32& password_key);
VaultResult<std::array<std::uint8_t, 32>> password_public_key(const RecordId& vault_id, const KdfParams& kdf,
                                                              crypto::ByteView salt, std::string_view password);

}  // namespace korvane::vault::access
