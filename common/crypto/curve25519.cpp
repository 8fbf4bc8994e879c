/*
 * Wraps libsodium's X25519 and Ed25519 calls behind size checks and error codes. The generate
 * functions draw 32 random bytes and get the public half from the matching public key function,
 * which also initialises libsodium. An Ed25519 private key is kept only as its seed, so signing
 * expands it again on each call.
 */
#include "common/crypto/curve25519.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "common/crypto/random.h"

namespace korvane::crypto {

void sodium_ready() noexcept {
  // The static initialiser runs once even when threads race here. sodium_init gives 1 when already
  // initialised, so only negative values are failures.
  static const bool ok = sodium_init() >= 0;
  // With no return value there is no way to report the failure.
  if (!ok) std::abort();
}

void x25519_clamp(std::span<std::uint8_t, 32> s) noexcept {
  // 32 bytes of 0xFF become 0xF8 at the start and 0x7F at the end.
  s[0] &= 248;
  s[31] &= 127;
  s[31] |= 64;
}

CryptoResult<X25519KeyPair> x25519_generate() {
  // The private key stays as drawn, unclamped; libsodium clamps its own copy when multiplying.
  X25519KeyPair kp{SecretBytes(32), {}};
  if (!random_bytes(kp.private_key.span())) return fail(CryptoErrc::random_failed, "random source failed");
  auto pub = TRY(x25519_public_key(kp.private_key));
  kp.public_key = pub;
  return kp;
}

CryptoResult<Key32> x25519_public_key(ByteView priv) {
  sodium_ready();
  if (priv.size() != 32) return fail(CryptoErrc::invalid_argument, "X25519 private key must be 32 bytes");
  Key32 pub;
  if (crypto_scalarmult_base(pub.data(), priv.data()) != 0)
    return fail(CryptoErrc::invalid_key, "X25519 public key computation failed");
  return pub;
}

CryptoResult<SecretBytes> x25519(ByteView priv, ByteView peer) {
  sodium_ready();
  if (priv.size() != 32 || peer.size() != 32)
    return fail(CryptoErrc::invalid_argument, "X25519 keys must be 32 bytes");
  SecretBytes out(32);
  // libsodium returns -1 exactly when the result is all zero.
  if (crypto_scalarmult(out.data(), priv.data(), peer.data()) != 0)
    return fail(CryptoErrc::weak_shared_secret, "X25519 shared secret is all zero");
  return out;
}

CryptoResult<Ed25519KeyPair> ed25519_generate() {
  Ed25519KeyPair kp{SecretBytes(32), {}};
  if (!random_bytes(kp.seed.span())) return fail(CryptoErrc::random_failed, "random source failed");
  auto pub = TRY(ed25519_public_key(kp.seed));
  kp.public_key = pub;
  return kp;
}

CryptoResult<Key32> ed25519_public_key(ByteView seed) {
  sodium_ready();
  if (seed.size() != 32) return fail(CryptoErrc::invalid_argument, "Ed25519 seed must be 32 bytes");
  Key32 pub;
  // libsodium's 64-byte form contains the seed, so it needs a secret buffer even though only the
  // public key is returned.
  SecretBytes sk(64);
  if (crypto_sign_seed_keypair(pub.data(), sk.data(), seed.data()) != 0)
    return fail(CryptoErrc::backend, "Ed25519 key derivation failed");
  return pub;
}

CryptoResult<std::array<std::uint8_t, 64>> ed25519_sign(ByteView seed, ByteView msg) {
  sodium_ready();
  if (seed.size() != 32) return fail(CryptoErrc::invalid_argument, "Ed25519 seed must be 32 bytes");
  Key32 pub;
  SecretBytes sk(64);
  if (crypto_sign_seed_keypair(pub.data(), sk.data(), seed.data()) != 0)
    return fail(CryptoErrc::backend, "Ed25519 key derivation failed");
  std::array<std::uint8_t, 64> sig;
  // The length pointer may be null because Ed25519 signatures have a fixed 64 bytes.
  if (crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data()) != 0)
    return fail(CryptoErrc::backend, "Ed25519 signing failed");
  return sig;
}

bool ed25519_verify(ByteView pub, ByteView msg, ByteView sig) noexcept {
  sodium_ready();
  // Wrong sizes count as a failed verification, not as a separate error.
  if (pub.size() != 32 || sig.size() != 64) return false;
  return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()) == 0;
}

}  // namespace korvane::crypto
