/*
 * Turns a vault's secrets into purpose-bound 32-byte keys and uses the field key to seal single
 * values. The derivations pass through derive, where the vault id and a label keep the results
 * apart. A FieldKey then goes to seal_field and open_field, which build the same associated data
 * through field_aad, so a value opens only for the vault, container, record and field it was
 * sealed for. Failures of the random source and of sealing or opening are all reported as
 * authentication_failed.
 */
#include "vault/key_tree/local_keys.h"

#include <cstring>

#include "common/crypto/chacha.h"
#include "common/crypto/ct.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace korvane::vault {
namespace key_tree {

// Input of any length but 32 leaves the key all zero and signals nothing, so the length has to be
// settled beforehand, as random32 does.
Key32::Key32(crypto::ByteView b) {
  bytes_.fill(0);
  if (b.size() == 32) std::memcpy(bytes_.data(), b.data(), 32);
}

bool Key32::operator==(const Key32& o) const noexcept { return crypto::ct_eq(view(), o.view()); }

std::uint64_t key_id_of(crypto::ByteView key32) {
  crypto::Hasher h(crypto::HashAlg::sha256);
  h.update(crypto::as_bytes("korvane/v1/kid"));
  h.update(key32);
  std::array<std::uint8_t, 32> d{};
  h.final(d);
  std::uint64_t v = 0;
  // Going from byte 7 down to byte 0 leaves the first digest byte lowest: a digest starting 01 02
  // and then six zero bytes gives 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[static_cast<std::size_t>(i)];
  return v;
}

// Different labels give unrelated keys from the same input. Changing a label makes everything
// protected under the old one unreadable.
Key32 derive(crypto::ByteView ikm, const RecordId& vault_id, std::string_view label) {
  SecretBytes out = crypto::hkdf_sha256(ikm, vault_id.bytes(), crypto::as_bytes(label));
  return Key32(out.span());
}

// The key id is computed from the master key itself. The device id is only carried along and does
// not influence any derived key.
LocalKeys derive_local_keys(crypto::ByteView lmk, const RecordId& vault_id, const RecordId& device_id) {
  LocalKeys k;
  k.key_id = key_id_of(lmk);
  k.local_key = derive(lmk, vault_id, "korvane/v1/local");
  k.device_keys_key = derive(lmk, vault_id, "korvane/v1/device-keys");
  k.vault_id = vault_id;
  k.device_id = device_id;
  return k;
}

FieldKey derive_field_key(crypto::ByteView fk, const RecordId& vault_id) {
  return FieldKey{derive(fk, vault_id, "korvane/v1/field"), vault_id};
}

VaultResult<Key32> random32() {
  auto r = crypto::random32();
  if (!r || r->size() != 32) return verr(VaultError::Kind::authentication_failed);
  return Key32(r->span());
}

VaultResult<void> random_fill(std::span<std::uint8_t> out) {
  if (!crypto::random_bytes(out)) return verr(VaultError::Kind::authentication_failed);
  return {};
}


namespace {
// The zero byte ends the container name, whose length varies. The ids have a fixed length and the
// field name comes last, so they need no separator.
crypto::Bytes field_aad(const key_tree::FieldKey& key, std::string_view container, const RecordId& record_id,
                        std::string_view field) {
  crypto::Bytes aad;
  auto add = [&](crypto::ByteView b) { aad.insert(aad.end(), b.begin(), b.end()); };
  add(crypto::as_bytes("korvane-field-v1"));
  add(key.vault_id.bytes());
  add(crypto::as_bytes(container));
  aad.push_back(0);
  add(record_id.bytes());
  add(crypto::as_bytes(field));
  return aad;
}
}  // namespace

VaultResult<crypto::Bytes> seal_field(const key_tree::FieldKey& key, std::string_view container,
                                      const RecordId& record_id, std::string_view field,
                                      crypto::ByteView plain) {
  auto aad = field_aad(key, container, record_id, field);
  auto sealed = crypto::aead_seal(key.key, aad, plain);
  if (!sealed) return verr(VaultError::Kind::authentication_failed);
  crypto::Bytes out;
  out.reserve(sealed->size() + 1);
  // The leading 1 marks the layout. It is not part of the associated data, so open_field checks it
  // separately.
  out.push_back(1);
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

VaultResult<SecretBytes> open_field(const key_tree::FieldKey& key, std::string_view container,
                                    const RecordId& record_id, std::string_view field,
                                    crypto::ByteView sealed) {
  // The empty check must come first, because the next test reads byte 0.
  if (sealed.empty() || sealed[0] != 1) return verr(VaultError::Kind::authentication_failed);
  auto aad = field_aad(key, container, record_id, field);
  auto plain = crypto::aead_open(key.key, aad, sealed.subspan(1));
  if (!plain) return verr(VaultError::Kind::authentication_failed);
  return std::move(*plain);
}

}  // namespace key_tree
}  // namespace korvane::vault
