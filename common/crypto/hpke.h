#pragma once
// HPKE (RFC 9180) with DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and
// ChaCha20-Poly1305: all four modes, contexts, single-shot seal/open and
// the exporter.
#include <array>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto::hpke {

constexpr std::uint16_t kem_id = 0x0020, kdf_id = 0x0001, aead_id = 0x0003;
constexpr std::size_t enc_size = 32, key_size = 32, nonce_size = 12, tag_size = 16;

enum class Mode : std::uint8_t { base = 0, psk = 1, auth = 2, auth_psk = 3 };

struct KeyPair {
  SecretBytes private_key;  // 32 bytes
  std::array<std::uint8_t, 32> public_key;
};
// DeriveKeyPair of the KEM.
CryptoResult<KeyPair> derive_key_pair(ByteView ikm);
CryptoResult<KeyPair> generate_key_pair();

// What a setup needs besides the keys. The pre-shared key fields are for the
// psk modes only; sender_private is the sender's key in the auth modes on the
// sending side, sender_public the same key's public half on the receiving side.
struct Setup {
  Mode mode = Mode::base;
  ByteView info;
  ByteView psk;
  ByteView psk_id;
  ByteView sender_private;
  ByteView sender_public;
};

class Context {
public:
  // Seals with the next sequence number.
  CryptoResult<Bytes> seal(ByteView aad, ByteView plaintext);
  // Opens with the next sequence number; a failed open does not advance it.
  CryptoResult<SecretBytes> open(ByteView aad, ByteView ciphertext);
  CryptoResult<SecretBytes> export_secret(ByteView exporter_context, std::size_t length) const;
  std::uint64_t sequence() const noexcept { return seq_; }

private:
  friend CryptoResult<Context> key_schedule(Mode, ByteView, ByteView, ByteView, ByteView);
  Context() = default;
  void nonce(std::uint8_t out[nonce_size]) const noexcept;
  SecretBytes key_, base_nonce_, exporter_secret_;
  std::uint64_t seq_ = 0;
};

struct Sender {
  Bytes enc;  // 32 bytes
  Context context;
};

// ikm_e empty: a fresh ephemeral key from the OS random source; otherwise
// the ephemeral key is derived from it (known-answer tests).
CryptoResult<Sender> setup_sender(ByteView recipient_public, const Setup& setup, ByteView ikm_e = {});
CryptoResult<Context> setup_receiver(ByteView enc, ByteView recipient_private, const Setup& setup);

struct Sealed {
  Bytes enc;
  Bytes ciphertext;
};
CryptoResult<Sealed> seal(ByteView recipient_public, const Setup& setup, ByteView aad, ByteView plaintext);
CryptoResult<SecretBytes> open(ByteView enc, ByteView recipient_private, const Setup& setup, ByteView aad,
                               ByteView ciphertext);

// The key schedule from a KEM shared secret (exposed for tests).
CryptoResult<Context> key_schedule(Mode mode, ByteView shared_secret, ByteView info, ByteView psk, ByteView psk_id);

}  // namespace korvane::crypto::hpke
