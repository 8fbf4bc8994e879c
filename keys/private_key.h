#pragma once
// Private keys: the openssh-key-v1 file (plain and encrypted), import of
// PEM/PKCS#8 files through OpenSSL, generation, and signing.
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/secret.h"
#include "keys/public_key.h"

namespace korvane::keys {

// The hash of an RSA signature: rsa-sha2-256, rsa-sha2-512 or the legacy
// SHA-1 "ssh-rsa". Other key types ignore it.
enum class RsaHash : std::uint8_t { sha256, sha512, none };

class PrivateKey {
public:
  PublicKey public_key;
  std::string comment;
  // The private half; which fields are set depends on the type.
  SecretBytes ed25519_seed;           // 32 bytes
  SecretBytes ec_scalar;              // big-endian, curve size
  SecretBytes rsa_d, rsa_iqmp, rsa_p, rsa_q;
  SecretBytes dsa_x;                  // read only: DSA keys are never used to sign
  // Security keys: the signing happens on the device; these are what the
  // file keeps for it.
  std::uint8_t sk_flags = 0;
  Bytes sk_key_handle;
  Bytes sk_reserved;

  KeyType type() const noexcept { return public_key.type; }
  PrivateKey clone() const;
  // The SSH signature blob (string algorithm, string signature). Security
  // keys cannot sign here (no_private_key); DSA is refused as unsupported.
  KeysResult<Bytes> sign(ByteView data, RsaHash hash = RsaHash::sha512) const;
};

KeysResult<CommentedKey> public_key_of(const PrivateKey& key);

// Ciphers of the openssh-key-v1 file.
enum class KeyCipher : std::uint8_t {
  none,
  aes128_ctr,
  aes256_ctr,
  aes256_cbc,
  aes256_gcm,
  chacha20_poly1305,
  aes192_ctr,
  aes128_cbc,
  aes192_cbc,
  des3_cbc,
  aes128_gcm,
};
std::optional<KeyCipher> key_cipher_from_name(std::string_view name) noexcept;

// The most bcrypt-pbkdf rounds a key file may ask for (ssh-keygen uses 16
// unless told otherwise); more is treated as a damaged file.
inline constexpr unsigned max_kdf_rounds = 4096;

struct EncryptOptions {
  KeyCipher cipher = KeyCipher::aes256_ctr;
  unsigned rounds = 16;  // bcrypt-pbkdf rounds, as ssh-keygen -a
};

// A token nobody cancels, for callers that have none.
const Cancel& never_cancelled();

// The bytes inside an "OPENSSH PRIVATE KEY" block (starting "openssh-key-v1\0").
// An empty passphrase means "none given": an encrypted key then fails with
// passphrase_required. The key derivation stops (cancelled) once `cancel` is.
KeysResult<PrivateKey> decode_private_key(ByteView blob, std::string_view passphrase = {},
                                          const Cancel& cancel = never_cancelled());
// The whole PEM text "-----BEGIN OPENSSH PRIVATE KEY-----...".
KeysResult<PrivateKey> parse_openssh_private(std::string_view text, std::string_view passphrase = {},
                                             const Cancel& cancel = never_cancelled());
// Whether a private key text is encrypted: an openssh-key-v1 text or blob
// with a cipher, a PEM block with "Proc-Type: 4,ENCRYPTED", or an
// "ENCRYPTED PRIVATE KEY" (PKCS#8) block. False when it is none of these.
bool private_key_is_encrypted(std::string_view text);

// The blob; an empty passphrase writes it unencrypted (cipher "none").
KeysResult<SecretBytes> encode_private_key(const PrivateKey& key, std::string_view passphrase = {},
                                           EncryptOptions options = {});
// The PEM text as ssh-keygen writes it (base64 lines of 70, trailing newline).
KeysResult<SecretString> encode_openssh_private(const PrivateKey& key, std::string_view passphrase = {},
                                                EncryptOptions options = {});

// Any private key text: openssh-key-v1, PEM PKCS#1 ("RSA PRIVATE KEY"), SEC1
// ("EC PRIVATE KEY"), PKCS#8 ("PRIVATE KEY", "ENCRYPTED PRIVATE KEY"), plain
// or encrypted.
KeysResult<PrivateKey> import_private_key(std::string_view text, std::string_view passphrase = {},
                                          const Cancel& cancel = never_cancelled());

// Generation, by kind code (0 Ed25519, 1 ECDSA P-256, 2 P-384, 3 P-521,
// 4 RSA 3072, 5 RSA 4096; exponent 65537) or by type.
KeysResult<PrivateKey> generate_private_key(unsigned kind);
KeysResult<PrivateKey> generate_private_key(KeyType type, unsigned rsa_bits = 3072);
inline constexpr unsigned min_rsa_generate_bits = 2048;

// A security-key private key from its public blob, flags and key handle
// (1 to 1023 bytes).
KeysResult<PrivateKey> security_key_private_key(ByteView public_blob, std::uint8_t flags, ByteView key_handle);

}  // namespace korvane::keys
