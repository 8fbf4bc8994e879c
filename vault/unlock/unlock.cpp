/*
 * Builds, opens and re-seals the two wraps of a vault's local master key. A credential becomes a
 * key-encryption key (password through Argon2id, platform secret, or both joined) that opens
 * lmk_wrap, while a recovery phrase becomes an X25519 key and a PSK that open lmk_recovery_wrap
 * through HPKE. The header carries the state between calls: mode, ids and, for a password, salt
 * and kdf must be set before seal_lmk_wrap runs and be unchanged when unwrap_lmk reads them.
 */
#include "vault/unlock/unlock.h"

#include <cstring>

#include "common/crypto/argon2id.h"
#include "common/crypto/bip39.h"
#include "common/crypto/chacha.h"
#include "common/crypto/curve25519.h"
#include "common/crypto/hash.h"
#include "common/crypto/hpke.h"

namespace korvane::vault::unlock {
namespace {
using K = VaultError::Kind;

// Also used when the wrap fails to open. The header's mode alone picks the error, so
// PlatformAndPassword reports password_rejected even if the platform secret was the wrong half.
VaultError mode_mismatch(UnlockMode header_mode) {
  return VaultError::of(header_mode == UnlockMode::Platform ? K::platform_credential_unavailable
                                                            : K::password_rejected);
}

std::string_view password_of(const UnlockCredential& c) {
  if (auto* p = std::get_if<PasswordCredential>(&c)) return p->password.view();
  if (auto* p = std::get_if<PlatformAndPassword>(&c)) return p->password.view();
  return {};
}
crypto::Argon2Memory* memory_of(const UnlockCredential& c) {
  if (auto* p = std::get_if<PasswordCredential>(&c)) return p->memory.get();
  if (auto* p = std::get_if<PlatformAndPassword>(&c)) return p->memory.get();
  return nullptr;
}
}  // namespace

bool kdf_in_bounds(const KdfParams& p) noexcept {
  // Memory runs from 19 MiB (19456 KiB) to 1 GiB (1048576 KiB), both ends included.
  return p.m_kib >= 19456 && p.m_kib <= 1048576 && p.t >= 1 && p.t <= 10 && p.p >= 1 && p.p <= 8;
}

VaultResult<UnlockMode> mode_of(const UnlockCredential& c) {
  // Relies on the order of alternatives in UnlockCredential: moving one shifts these numbers.
  // RecoveryPhrase is index 3 and lands in the default.
  switch (c.index()) {
    case 0: return UnlockMode::Platform;
    case 1: return UnlockMode::Password;
    case 2: return UnlockMode::PlatformAndPassword;
    default: return std::unexpected(VaultError::invalid("unlock_mode"));
  }
}

VaultResult<SecretBytes> normalize_password(std::string_view password) {
  auto r = crypto::normalize_password(password);
  if (!r) return std::unexpected(VaultError::invalid("password"));
  return std::move(*r);
}

VaultResult<key_tree::Key32> password_key(const KdfParams& kdf, std::string_view password, crypto::ByteView salt16,
                                          crypto::Argon2Memory* memory) {
  // Checked before any hashing, because derive_kek passes parameters from the header and they
  // decide how much memory and time Argon2 takes.
  if (!kdf_in_bounds(kdf)) return verr(K::document_invalid);
  auto norm = TRY(normalize_password(password));
  auto out = crypto::argon2id(norm, salt16, crypto::Argon2Params{kdf.m_kib, kdf.t, kdf.p}, 32, memory);
  if (!out || out->size() != 32) return verr(K::authentication_failed);
  return key_tree::Key32(out->span());
}

VaultResult<key_tree::Key32> derive_kek(const UnlockHeader& h, const UnlockCredential& c) {
  auto mode = mode_of(c);
  if (!mode || *mode != h.mode) return std::unexpected(mode_mismatch(h.mode));
  // Takes the platform secret first, then the password key: 64 bytes for PlatformAndPassword, 32
  // for the single modes. Swapping the order would make existing wraps of the combined mode fail
  // to open.
  SecretBytes material;
  if (auto* p = std::get_if<PlatformSecret>(&c)) material.append(p->secret.view());
  if (auto* p = std::get_if<PlatformAndPassword>(&c)) material.append(p->secret.view());
  if (h.mode != UnlockMode::Platform) {
    auto pk = TRY(password_key(h.kdf, password_of(c), h.salt, memory_of(c)));
    material.append(pk.view());
  }
  std::string info = "korvane/v1/kek/";
  info += mode_name(h.mode);
  return key_tree::derive(material, h.vault_id, info);
}

// Ties lmk_wrap to its vault, device and mode: a blob copied into a header that differs in one of
// them fails to authenticate. Sealing and opening must build the same bytes in the same order.
crypto::Bytes lmk_associated_data(const UnlockHeader& h) {
  crypto::Bytes ad;
  auto add = [&](crypto::ByteView b) { ad.insert(ad.end(), b.begin(), b.end()); };
  add(crypto::as_bytes("korvane-lmk-v1"));
  add(h.vault_id.bytes());
  add(h.device_id.bytes());
  add(crypto::as_bytes(mode_name(h.mode)));
  return ad;
}

VaultResult<key_tree::Key32> unwrap_lmk(const UnlockHeader& h, const UnlockCredential& c) {
  // This path does not consult h.mode, h.kdf, h.salt or h.lmk_wrap, so it works without the
  // password.
  if (auto* r = std::get_if<RecoveryPhrase>(&c)) {
    auto secret = TRY(unlock::decode_recovery_phrase(r->phrase.view()));
    auto rk = TRY(unlock::derive_recovery_keys(h.vault_id, h.device_id, secret));
    if (h.lmk_recovery_wrap.enc.size() != 32) return verr(K::recovery_key_rejected);
    crypto::hpke::Setup setup;
    setup.mode = crypto::hpke::Mode::psk;
    setup.info = rk.info;
    setup.psk = rk.psk;
    setup.psk_id = crypto::as_bytes("korvane/v1/psk/recovery");
    auto plain = crypto::hpke::open(h.lmk_recovery_wrap.enc, rk.x25519_secret, setup, {}, h.lmk_recovery_wrap.ct);
    if (!plain) return verr(K::recovery_key_rejected);
    // The open has already proved the key right, so a wrong length means a bad document, not a
    // rejected phrase.
    if (plain->size() != 32) return verr(K::document_invalid);
    return key_tree::Key32(plain->span());
  }
  auto kek = TRY(derive_kek(h, c));
  auto plain = crypto::aead_open(kek, lmk_associated_data(h), h.lmk_wrap);
  if (!plain) return std::unexpected(mode_mismatch(h.mode));
  if (plain->size() != 32) return verr(K::document_invalid);
  return key_tree::Key32(plain->span());
}

VaultResult<void> seal_lmk_wrap(UnlockHeader& h, const UnlockCredential& c, const key_tree::Key32& lmk) {
  auto kek = TRY(derive_kek(h, c));
  auto sealed = crypto::aead_seal(kek, lmk_associated_data(h), lmk);
  if (!sealed) return verr(K::authentication_failed);
  // Assigned only once the seal has succeeded; on an error h stays as it was.
  h.lmk_wrap = std::move(*sealed);
  return {};
}

VaultResult<NewHeader> new_header(const RecordId& vault_id, const RecordId& device_id, const UnlockCredential& c,
                                  crypto::ByteView recovery_public, crypto::ByteView recovery_psk) {
  auto mode = TRY(mode_of(c));
  if (mode != UnlockMode::Platform) {
    // The result is dropped: this refuses an unusable password before random bytes are drawn or
    // anything is sealed. password_key normalises again later.
    TRY(normalize_password(password_of(c)));
  }
  auto lmk = TRY(key_tree::random32());
  NewHeader out{UnlockHeader{}, lmk};
  auto& h = out.header;
  TRY(key_tree::random_fill(h.salt));
  auto info = key_tree::wrap_info(vault_id, 5, device_id, 1);
  auto wrap = TRY(unlock::seal_recovery_lmk(recovery_public, recovery_psk, info, lmk));
  h.vault_id = vault_id;
  h.device_id = device_id;
  h.mode = mode;
  h.kdf = kDefaultKdf;
  h.lmk_recovery_wrap = std::move(wrap);
  // Must come last: derive_kek compares h.mode with the credential and reads h.salt, h.kdf and
  // h.vault_id.
  TRY(seal_lmk_wrap(h, c, out.lmk));
  return out;
}

VaultResult<UnlockHeader> rewrap(const UnlockHeader& h, const UnlockCredential& current,
                                 const UnlockCredential& next) {
  if (std::holds_alternative<RecoveryPhrase>(current)) return std::unexpected(VaultError::invalid("unlock_mode"));
  auto mode = TRY(mode_of(next));
  if (mode != UnlockMode::Platform) {
    TRY(normalize_password(password_of(next)));
  }
  // Opened with the untouched header, since the current credential needs the old mode and salt.
  auto lmk = TRY(unwrap_lmk(h, current));
  UnlockHeader out = h;
  // The new salt and mode go in before sealing. kdf and the recovery wrap carry over from h, so
  // the same recovery phrase keeps working.
  TRY(key_tree::random_fill(out.salt));
  out.mode = mode;
  TRY(seal_lmk_wrap(out, next, lmk));
  return out;
}

// `lmk` must be the key that h.lmk_wrap holds, as the two are not compared here; otherwise
// credential and recovery phrase would open different keys.
VaultResult<UnlockHeader> wrap_key(const UnlockHeader& h, crypto::ByteView recovery_public,
                                   crypto::ByteView recovery_psk, const key_tree::Key32& lmk) {
  auto info = key_tree::wrap_info(h.vault_id, 5, h.device_id, 1);
  auto wrap = TRY(unlock::seal_recovery_lmk(recovery_public, recovery_psk, info, lmk));
  UnlockHeader out = h;
  out.lmk_recovery_wrap = std::move(wrap);
  return out;
}


using K = VaultError::Kind;

// One 32-byte secret yields two separate keys through two labels. Neither depends on the device;
// device_id enters only through info, which must equal the info that new_header and wrap_key seal
// with.
VaultResult<RecoveryKeys> derive_recovery_keys(const RecordId& vault_id, const RecordId& device_id,
                                               crypto::ByteView secret) {
  if (secret.size() != 32) return verr(K::recovery_key_rejected);
  RecoveryKeys k;
  k.x25519_secret = key_tree::derive(secret, vault_id, "korvane/v1/recovery/x25519");
  crypto::x25519_clamp(std::span<std::uint8_t, 32>(k.x25519_secret.data(), 32));
  auto pub = crypto::x25519_public_key(k.x25519_secret);
  if (!pub) return verr(K::authentication_failed);
  k.public_key = *pub;
  k.psk = key_tree::derive(secret, vault_id, "korvane/v1/recovery/psk");
  k.info = key_tree::wrap_info(vault_id, 5, device_id, 1);
  return k;
}

VaultResult<RecoveryWrap> seal_recovery_lmk(crypto::ByteView recipient_public, crypto::ByteView psk,
                                            crypto::ByteView info, crypto::ByteView key) {
  crypto::hpke::Setup setup;
  setup.mode = crypto::hpke::Mode::psk;
  setup.info = info;
  setup.psk = psk;
  // Must match the psk_id set in unwrap_lmk, or the wrap will not open.
  setup.psk_id = crypto::as_bytes("korvane/v1/psk/recovery");
  auto sealed = crypto::hpke::seal(recipient_public, setup, {}, key);
  if (!sealed) return verr(K::authentication_failed);
  return RecoveryWrap{std::move(sealed->enc), std::move(sealed->ciphertext)};
}

VaultResult<SecretBytes> decode_recovery_phrase(std::string_view text) {
  auto r = crypto::bip39::decode_phrase(text);
  // 32 bytes make a 24-word phrase; a 12-word one carries 16 bytes and is refused.
  if (!r || r->size() != 32) return verr(K::recovery_key_rejected);
  return std::move(*r);
}

VaultResult<SecretString> recovery_phrase(const records::DeviceKeys& dk) {
  if (!dk.recovery) return std::unexpected(VaultError::invalid("recovery"));
  auto r = crypto::bip39::encode_phrase(*dk.recovery);
  if (!r) return verr(K::document_invalid);
  return std::move(*r);
}

}  // namespace korvane::vault::unlock
