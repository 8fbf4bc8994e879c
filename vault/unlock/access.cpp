/*
 * Writes the recovery and password records into the access map, and opens the synchronised vault
 * key from a sync meta's wraps. A password or phrase is first turned into an X25519 secret, its
 * public key and a pre-shared key. The writers store the public key in clear and the pre-shared
 * key sealed under the field key. The openers derive the same keys again, compare public keys to
 * judge the credential, and then unwrap the vault key.
 */
#include "vault/unlock/access.h"

#include "common/crypto/ct.h"
#include "common/crypto/curve25519.h"
#include "vault/doc/roots.h"

namespace korvane::vault::unlock {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;
// Stands in for a record id where a field or wrap belongs to no record. Sealing and opening must
// pass the same id, so write_password and open_password_psk share it.
const RecordId kNoRecord{};
}  // namespace

// Sealing comes first, so a failure there returns before the map is touched.
VaultResult<void> write_recovery(crdt::Map& access, const key_tree::FieldKey& fk, const unlock::RecoveryKeys& rk) {
  auto sealed = TRY(key_tree::seal_field(fk, doc::roots::access, kNoRecord, "recovery.psk", rk.psk));
  auto rec = access.child_map("recovery");
  if (!rec) return verr(kInvalid);
  if (!rec->set("key_version", std::int64_t{1}) || !rec->set_bytes("public_key", rk.public_key) ||
      !rec->set_bytes("psk", sealed))
    return verr(kInvalid);
  return {};
}

// Depends on nothing but the vault id and the password key, so the same password, salt and costs
// give the same keys on another device. The two labels keep the X25519 secret and the pre-shared
// key independent of each other.
VaultResult<PasswordKeys> password_keys(const RecordId& vault_id, const key_tree::Key32& password_key) {
  PasswordKeys k;
  k.x25519_secret = key_tree::derive(password_key, vault_id, "korvane/v1/password/x25519");
  // Clamping changes the stored secret in place, so the secret handed back is the same scalar the
  // public key is computed from.
  crypto::x25519_clamp(std::span<std::uint8_t, 32>(k.x25519_secret.data(), 32));
  auto pub = crypto::x25519_public_key(k.x25519_secret);
  if (!pub) return verr(VaultError::Kind::authentication_failed);
  k.public_key = *pub;
  k.psk = key_tree::derive(password_key, vault_id, "korvane/v1/password/psk");
  return k;
}

VaultResult<std::array<std::uint8_t, 32>> password_public_key(const RecordId& vault_id, const KdfParams& kdf,
                                                              crypto::ByteView salt, std::string_view password) {
  auto pk = TRY(unlock::password_key(kdf, password, salt));
  auto k = TRY(password_keys(vault_id, pk));
  return k.public_key;
}

VaultResult<void> write_password(const UnlockHeader& h, crdt::Map& access, const key_tree::FieldKey& fk,
                                 std::string_view password, std::int64_t key_version) {
  // The record gets a fresh salt of its own and takes just the costs from the header, so writing
  // the same password twice gives different keys.
  std::array<std::uint8_t, 16> salt{};
  TRY(key_tree::random_fill(salt));
  auto pk = TRY(unlock::password_key(h.kdf, password, salt));
  auto k = TRY(password_keys(h.vault_id, pk));
  auto sealed = TRY(key_tree::seal_field(fk, doc::roots::access, kNoRecord, "password.psk", k.psk));
  auto rec = access.child_map("password");
  if (!rec) return verr(kInvalid);
  if (!rec->set("key_version", key_version) || !rec->set_bytes("salt", salt) ||
      !rec->set_bytes("public_key", k.public_key) || !rec->set_bytes("psk", sealed))
    return verr(kInvalid);
  // The costs are kept beside the salt because deriving these keys again needs the password, the
  // salt and all three numbers.
  auto kdf = rec->child_map("kdf");
  if (!kdf || !kdf->set("m_kib", std::int64_t{h.kdf.m_kib}) || !kdf->set("t", std::int64_t{h.kdf.t}) ||
      !kdf->set("p", std::int64_t{h.kdf.p}))
    return verr(kInvalid);
  return {};
}

VaultResult<key_tree::Key32> open_password_psk(const key_tree::FieldKey& fk, crypto::ByteView sealed) {
  auto plain = TRY(key_tree::open_field(fk, doc::roots::access, kNoRecord, "password.psk", sealed));
  if (plain.size() != 32) return verr(kInvalid);
  return key_tree::Key32(plain.span());
}

namespace {
// Opens a vault key wrap of the meta (kind index 2 recovery, 3 password) and
// checks that it holds the key the meta names.
VaultResult<VaultKey> open_vault_wrap(const sync_meta::Meta& meta, unsigned kind_index, const key_tree::Key32& secret,
                                      const key_tree::Key32& psk, const sync_meta::Wrap& w) {
  key_tree::StoredWrap stored{crypto::Bytes(w.enc.begin(), w.enc.end()), crypto::Bytes(w.ct.begin(), w.ct.end())};
  auto opened = key_tree::open_key_wrap(kind_index, meta.vault_id, kNoRecord, secret, psk, meta.generation, stored);
  if (!opened) return verr(VaultError::Kind::authentication_failed);
  // The size test must stay first: taking the first 32 bytes of a shorter span is undefined. The
  // key id covers that first half of the 64 bytes.
  if (opened->key_material.size() != 64 ||
      key_tree::key_id_of(opened->key_material.span().first(32)) != meta.key_id)
    return verr(VaultError::Kind::authentication_failed);
  return VaultKey{std::move(opened->key_material), opened->generation};
}
}  // namespace

VaultResult<VaultKey> open_with_password(const sync_meta::Meta& meta, std::string_view password) {
  // A meta with no password record gives the same error as a wrong password.
  if (!meta.password) return verr(VaultError::Kind::password_rejected);
  const auto& rec = *meta.password;
  auto pk = TRY(unlock::password_key(KdfParams{rec.m_kib, rec.t, rec.p}, password, rec.salt));
  auto k = TRY(password_keys(meta.vault_id, pk));
  // Comparing public keys before unwrapping tells a wrong password (password_rejected) from a wrap
  // that does not open (authentication_failed).
  if (!crypto::ct_eq(k.public_key, rec.public_key)) return verr(VaultError::Kind::password_rejected);
  return open_vault_wrap(meta, 3, k.x25519_secret, k.psk, rec.wrap);
}

VaultResult<VaultKey> open_with_recovery(const sync_meta::Meta& meta, std::string_view phrase) {
  if (!meta.recovery) return verr(VaultError::Kind::recovery_key_rejected);
  const auto& rec = *meta.recovery;
  auto secret = TRY(unlock::decode_recovery_phrase(phrase));
  // No record id goes in here, as the phrase must give the same keys on whichever device is
  // joining.
  auto rk = TRY(unlock::derive_recovery_keys(meta.vault_id, kNoRecord, secret));
  if (!crypto::ct_eq(rk.public_key, rec.public_key)) return verr(VaultError::Kind::recovery_key_rejected);
  return open_vault_wrap(meta, 2, rk.x25519_secret, rk.psk, rec.wrap);
}

}  // namespace korvane::vault::unlock
