/*
 * Fills the "recovery" and "password" children of the access map it is given. Each child holds a
 * public key in clear and a pre-shared key sealed under the field key. On the password side,
 * password and salt go through unlock::password_key to one key, and password_keys derives the
 * X25519 pair and the pre-shared key from it; password_public_key takes the same path but writes
 * nothing. Both writers finish deriving and sealing before they touch the map, so a failure there
 * leaves it unchanged.
 */
#include "vault/doc/access.h"

#include "common/crypto/curve25519.h"

namespace korvane::vault::access {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;
const RecordId kNoRecord{};
}  // namespace

VaultResult<void> write_recovery(crdt::Map& access, const keys::FieldKey& fk, const recovery::RecoveryKeys& rk) {
  auto sealed = crypto_fields::seal_field(fk, "access", kNoRecord, "recovery.psk", rk.psk);
  if (!sealed) return std::unexpected(sealed.error());
  auto rec = access.child_map("recovery");
  if (!rec) return verr(kInvalid);
  if (!rec->set("key_version", std::int64_t{1}) || !rec->set_bytes("public_key", rk.public_key) ||
      !rec->set_bytes("psk", *sealed))
    return verr(kInvalid);
  return {};
}

// The vault id goes into both derivations, and the two labels keep the X25519 secret apart from
// the psk although they share one input key. Changing a label changes the keys of existing
// passwords, so stored public keys would no longer match.
VaultResult<PasswordKeys> password_keys(const RecordId& vault_id, const keys::Key32& password_key) {
  PasswordKeys k;
  k.x25519_secret = keys::derive(password_key, vault_id, "korvane/v1/password/x25519");
  crypto::x25519_clamp(std::span<std::uint8_t, 32>(k.x25519_secret.data(), 32));
  auto pub = crypto::x25519_public_key(k.x25519_secret);
  if (!pub) return verr(VaultError::Kind::authentication_failed);
  k.public_key = *pub;
  k.psk = keys::derive(password_key, vault_id, "korvane/v1/password/psk");
  return k;
}

VaultResult<std::array<std::uint8_t, 32>> password_public_key(const RecordId& vault_id, const KdfParams& kdf,
                                                              crypto::ByteView salt, std::string_view password) {
  auto pk = unlock::password_key(kdf, password, salt);
  if (!pk) return std::unexpected(pk.error());
  auto k = password_keys(vault_id, *pk);
  if (!k) return std::unexpected(k.error());
  return k->public_key;
}

VaultResult<void> write_password(const UnlockHeader& h, crdt::Map& access, const keys::FieldKey& fk,
                                 std::string_view password, std::int64_t key_version) {
  // A new salt on each call gives a new pair and psk even when the password stays the same.
  std::array<std::uint8_t, 16> salt{};
  if (auto r = keys::random_fill(salt); !r) return std::unexpected(r.error());
  auto pk = unlock::password_key(h.kdf, password, salt);
  if (!pk) return std::unexpected(pk.error());
  auto k = password_keys(h.vault_id, *pk);
  if (!k) return std::unexpected(k.error());
  auto sealed = crypto_fields::seal_field(fk, "access", kNoRecord, "password.psk", k->psk);
  if (!sealed) return std::unexpected(sealed.error());
  auto rec = access.child_map("password");
  if (!rec) return verr(kInvalid);
  if (!rec->set("key_version", key_version) || !rec->set_bytes("salt", salt) ||
      !rec->set_bytes("public_key", k->public_key) || !rec->set_bytes("psk", *sealed))
    return verr(kInvalid);
  // The KDF costs are stored with the salt because the same password yields the same key only with
  // both.
  auto kdf = rec->child_map("kdf");
  if (!kdf || !kdf->set("m_kib", std::int64_t{h.kdf.m_kib}) || !kdf->set("t", std::int64_t{h.kdf.t}) ||
      !kdf->set("p", std::int64_t{h.kdf.p}))
    return verr(kInvalid);
  return {};
}

}  // namespace korvane::vault::access
