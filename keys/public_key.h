#pragma once
// SSH public keys: the wire form, the OpenSSH text line ("alg base64
// comment"), the RFC 4716 text that `ssh-keygen -e` writes, and fingerprints.
#include <optional>
#include <string>
#include <string_view>

#include "keys/error.h"

namespace korvane::keys {

enum class KeyType : std::uint8_t {
  ed25519,
  ecdsa_p256,
  ecdsa_p384,
  ecdsa_p521,
  rsa,
  dsa,         // read only
  sk_ed25519,  // sk-ssh-ed25519@openssh.com
  sk_ecdsa,    // sk-ecdsa-sha2-nistp256@openssh.com
};

// "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", "sk-ssh-ed25519@openssh.com", ...
std::string_view key_type_name(KeyType t) noexcept;
std::optional<KeyType> key_type_from_name(std::string_view name) noexcept;
bool is_security_key(KeyType t) noexcept;

// Key material only; two keys are equal when type and material are equal.
struct PublicKey {
  KeyType type = KeyType::ed25519;
  Bytes ed25519;          // 32 bytes (ed25519, sk_ed25519)
  Bytes ec_point;         // uncompressed SEC1 point (ECDSA types)
  Bytes rsa_e, rsa_n;     // magnitudes, no leading zeros
  Bytes dsa_p, dsa_q, dsa_g, dsa_y;
  std::string application;  // security keys: "ssh:..."

  bool operator==(const PublicKey&) const = default;
  std::string_view algorithm() const noexcept { return key_type_name(type); }
  // RSA modulus bits, curve bits for ECDSA, 256 for Ed25519.
  unsigned bits() const noexcept;
};

// A public key with the comment it was written with. A certificate line
// gives the certified key and keeps the certificate's blob (decode it with
// decode_certificate); a plain key line leaves `certificate` empty.
struct CommentedKey {
  PublicKey key;
  std::string comment;
  Bytes certificate;
  bool operator==(const CommentedKey&) const = default;
  bool is_certificate() const noexcept { return !certificate.empty(); }
};

// The wire blob; the whole input must be one key. Certificate blobs are
// refused (decode_certificate reads them).
KeysResult<PublicKey> decode_public_key(ByteView blob);
// The key's fields after the type name (as certificates embed them).
KeysResult<PublicKey> read_public_key_body(KeyType type, wire::Reader& r);
// The wire blob (also the fingerprint input).
Bytes encode_public_key(const PublicKey& key);
void write_public_key_body(wire::Writer& w, const PublicKey& key);

// Any public key line: "alg base64 [comment]" for a plain key or a
// certificate ("alg-cert-v01@openssh.com base64 [comment]"), with any white
// space between the fields; the algorithm must be the blob's own. Leading
// and trailing white space is ignored; the comment is kept.
KeysResult<CommentedKey> parse_public_key_line(std::string_view line);
// "alg base64" with " comment" when the comment is not empty.
std::string format_public_key_line(const PublicKey& key, std::string_view comment = {});
std::string format_public_key_line(const CommentedKey& key);

// "SHA256:" + unpadded base64, as `ssh-keygen -l` prints it, of a key or
// of its wire blob.
std::string fingerprint(const PublicKey& key);
std::string fingerprint(ByteView blob);

// The security-key public key for a raw key and its application:
// sk_ed25519 takes the 32-byte key, sk_ecdsa the 65-byte P-256 point.
KeysResult<PublicKey> security_key_public(KeyType type, ByteView raw_key, std::string_view application);

}  // namespace korvane::keys
