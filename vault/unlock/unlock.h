#pragma once
// Unlock credentials, the password key, the key-encryption key, "lmk_wrap"
// and the recovery wrap of the local master key.
#include <memory>
#include <string>
#include <variant>

#include "common/crypto/argon2id.h"
#include "vault/key_tree/wrap.h"
#include "vault/unlock/header.h"

namespace korvane::vault::unlock {

struct PlatformSecret { key_tree::Key32 secret; };
// `memory`: where the password's hash works when it was made ready ahead (none: the library allocates).
struct PasswordCredential {
  SecretString password;
  std::shared_ptr<crypto::Argon2Memory> memory = {};
};
struct PlatformAndPassword {
  key_tree::Key32 secret;
  SecretString password;
  std::shared_ptr<crypto::Argon2Memory> memory = {};
};
struct RecoveryPhrase { SecretString phrase; };
using UnlockCredential = std::variant<PlatformSecret, PasswordCredential, PlatformAndPassword, RecoveryPhrase>;


inline constexpr KdfParams kDefaultKdf{65536, 3, 4};
bool kdf_in_bounds(const KdfParams& p) noexcept;

// The credential's mode; a recovery phrase is "invalid unlock_mode".
VaultResult<UnlockMode> mode_of(const UnlockCredential& c);
// NFKC, at most 1024 bytes in and 256 out, at least 10 code points.
VaultResult<SecretBytes> normalize_password(std::string_view password);
VaultResult<key_tree::Key32> password_key(const KdfParams& kdf, std::string_view password, crypto::ByteView salt16,
                                          crypto::Argon2Memory* memory = nullptr);
VaultResult<key_tree::Key32> derive_kek(const UnlockHeader& h, const UnlockCredential& c);
crypto::Bytes lmk_associated_data(const UnlockHeader& h);
VaultResult<key_tree::Key32> unwrap_lmk(const UnlockHeader& h, const UnlockCredential& c);

struct NewHeader {
  UnlockHeader header;
  key_tree::Key32 lmk;
};
VaultResult<NewHeader> new_header(const RecordId& vault_id, const RecordId& device_id, const UnlockCredential& c,
                                  crypto::ByteView recovery_public, crypto::ByteView recovery_psk);
VaultResult<UnlockHeader> rewrap(const UnlockHeader& h, const UnlockCredential& current,
                                 const UnlockCredential& next);
// Seals the local master key under the credential's key-encryption key.
VaultResult<void> seal_lmk_wrap(UnlockHeader& h, const UnlockCredential& c, const key_tree::Key32& lmk);
// A copy of the header whose "lmk_recovery_wrap" wraps `lmk` to another
// recovery key; every other field is kept.
VaultResult<UnlockHeader> wrap_key(const UnlockHeader& h, crypto::ByteView recovery_public,
                                   crypto::ByteView recovery_psk, const key_tree::Key32& lmk);



struct RecoveryKeys {
  key_tree::Key32 x25519_secret;  // clamped
  std::array<std::uint8_t, 32> public_key{};
  key_tree::Key32 psk;
  std::array<std::uint8_t, 53> info{};  // kind 5, this device, generation 1
};
VaultResult<RecoveryKeys> derive_recovery_keys(const RecordId& vault_id, const RecordId& device_id,
                                               crypto::ByteView secret);
// HPKE mode_psk wrap of a 32-byte key ("korvane/v1/psk/recovery").
VaultResult<RecoveryWrap> seal_recovery_lmk(crypto::ByteView recipient_public, crypto::ByteView psk,
                                            crypto::ByteView info, crypto::ByteView key);
// "recovery key rejected" for a malformed phrase.
VaultResult<SecretBytes> decode_recovery_phrase(std::string_view text);
VaultResult<SecretString> recovery_phrase(const records::DeviceKeys& dk);

}  // namespace korvane::vault::unlock
