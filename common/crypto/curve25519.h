#pragma once
// X25519 key agreement and Ed25519 signatures (libsodium).
#include <array>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

using Key32 = std::array<std::uint8_t, 32>;

struct X25519KeyPair {
  SecretBytes private_key;  // 32 bytes
  Key32 public_key;
};

CryptoResult<X25519KeyPair> x25519_generate();
// The public key of a 32-byte private key (clamped as X25519 requires).
CryptoResult<Key32> x25519_public_key(ByteView private_key);
// The 32-byte shared secret; an all-zero result (a small-order peer key) is
// refused with weak_shared_secret.
CryptoResult<SecretBytes> x25519(ByteView private_key, ByteView peer_public);
// Clears the low three bits and bit 255, sets bit 254.
void x25519_clamp(std::span<std::uint8_t, 32> scalar) noexcept;

struct Ed25519KeyPair {
  SecretBytes seed;  // 32 bytes: the private key
  Key32 public_key;
};

CryptoResult<Ed25519KeyPair> ed25519_generate();
CryptoResult<Key32> ed25519_public_key(ByteView seed);
CryptoResult<std::array<std::uint8_t, 64>> ed25519_sign(ByteView seed, ByteView message);
// Strict verification: refuses small-order keys, non-canonical encodings.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) noexcept;

// libsodium's one-time initialisation; every entry point that needs it calls it.
void sodium_ready() noexcept;

}  // namespace korvane::crypto
