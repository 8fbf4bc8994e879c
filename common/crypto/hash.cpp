/*
 * Computes SHA digests, HMAC and HKDF, each layer built on the one below. Hasher runs OpenSSL's
 * low-level SHA contexts inside a plain byte buffer, Hmac combines three Hashers, and HKDF drives
 * Hmac. The low-level calls are deprecated since OpenSSL 3, so the macro must be defined before
 * any OpenSSL header to silence the warnings. Finalising a Hasher or Hmac leaves it ready for the
 * next message.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/crypto/hash.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace korvane::crypto {

// 224 is the size of Hasher::state_, into which these contexts are cast; a larger one would write
// past its end. Change both numbers together.
static_assert(sizeof(SHA512_CTX) <= 224 && sizeof(SHA256_CTX) <= 224 && sizeof(SHA_CTX) <= 224);

std::array<std::uint8_t, 20> sha1(ByteView d) {
  std::array<std::uint8_t, 20> o;
  SHA1(d.data(), d.size(), o.data());
  return o;
}
std::array<std::uint8_t, 32> sha256(ByteView d) {
  std::array<std::uint8_t, 32> o;
  SHA256(d.data(), d.size(), o.data());
  return o;
}
std::array<std::uint8_t, 48> sha384(ByteView d) {
  std::array<std::uint8_t, 48> o;
  SHA384(d.data(), d.size(), o.data());
  return o;
}
std::array<std::uint8_t, 64> sha512(ByteView d) {
  std::array<std::uint8_t, 64> o;
  SHA512(d.data(), d.size(), o.data());
  return o;
}

Bytes hash(HashAlg alg, ByteView data) {
  Hasher h(alg);
  h.update(data);
  return h.final();
}

Hasher::Hasher(HashAlg alg) noexcept : alg_(alg) { reset(); }
// The state can depend on secrets, as with the padded key in Hmac, so it is wiped.
Hasher::~Hasher() { OPENSSL_cleanse(state_, sizeof state_); }

void Hasher::reset() noexcept {
  switch (alg_) {
    case HashAlg::sha1: SHA1_Init(reinterpret_cast<SHA_CTX*>(state_)); break;
    case HashAlg::sha256: SHA256_Init(reinterpret_cast<SHA256_CTX*>(state_)); break;
    // SHA-384 is SHA-512 with other start values and a truncated result, hence the shared context
    // type.
    case HashAlg::sha384: SHA384_Init(reinterpret_cast<SHA512_CTX*>(state_)); break;
    case HashAlg::sha512: SHA512_Init(reinterpret_cast<SHA512_CTX*>(state_)); break;
  }
}

void Hasher::update(ByteView d) noexcept {
  // Empty input changes nothing, and this keeps a possibly null pointer away from OpenSSL.
  // hkdf_expand relies on it in its first round.
  if (d.empty()) return;
  switch (alg_) {
    case HashAlg::sha1: SHA1_Update(reinterpret_cast<SHA_CTX*>(state_), d.data(), d.size()); break;
    case HashAlg::sha256: SHA256_Update(reinterpret_cast<SHA256_CTX*>(state_), d.data(), d.size()); break;
    case HashAlg::sha384: SHA384_Update(reinterpret_cast<SHA512_CTX*>(state_), d.data(), d.size()); break;
    case HashAlg::sha512: SHA512_Update(reinterpret_cast<SHA512_CTX*>(state_), d.data(), d.size()); break;
  }
}

void Hasher::final(std::span<std::uint8_t> out) noexcept {
  switch (alg_) {
    case HashAlg::sha1: SHA1_Final(out.data(), reinterpret_cast<SHA_CTX*>(state_)); break;
    case HashAlg::sha256: SHA256_Final(out.data(), reinterpret_cast<SHA256_CTX*>(state_)); break;
    case HashAlg::sha384: SHA384_Final(out.data(), reinterpret_cast<SHA512_CTX*>(state_)); break;
    case HashAlg::sha512: SHA512_Final(out.data(), reinterpret_cast<SHA512_CTX*>(state_)); break;
  }
  reset();
}

Bytes Hasher::final() {
  Bytes out(size());
  final(out);
  return out;
}

static std::size_t block_size(HashAlg a) {
  return (a == HashAlg::sha384 || a == HashAlg::sha512) ? 128 : 64;
}

// Brings the key to exactly one block and absorbs it, XORed with each pad, into two stored states.
// With SHA-256 a 100-byte key is hashed to 32 bytes and followed by 32 zeros, while a 64-byte key
// is used as it is.
Hmac::Hmac(HashAlg alg, ByteView key) noexcept : inner0_(alg), outer0_(alg), inner_(alg) {
  std::uint8_t k[128] = {};
  std::size_t bs = block_size(alg);
  if (key.size() > bs) {
    Hasher h(alg);
    h.update(key);
    h.final(std::span(k, h.size()));
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  std::uint8_t pad[128];
  for (std::size_t i = 0; i < bs; ++i) pad[i] = k[i] ^ 0x36;
  inner0_.update({pad, bs});
  for (std::size_t i = 0; i < bs; ++i) pad[i] = k[i] ^ 0x5c;
  outer0_.update({pad, bs});
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);
  inner_ = inner0_;
}

Hmac::~Hmac() = default;

void Hmac::final(std::span<std::uint8_t> out) noexcept {
  std::uint8_t ih[max_digest_size];
  std::size_t n = size();
  inner_.final(std::span(ih, n));
  // Works on a copy, so the stored outer state stays usable for the next message.
  Hasher o = outer0_;
  o.update({ih, n});
  o.final(out.first(n));
  OPENSSL_cleanse(ih, sizeof ih);
  // Hasher::final() restarted inner_ without the key; this puts the keyed state back.
  inner_ = inner0_;
}

Bytes Hmac::final() {
  Bytes out(size());
  final(out);
  return out;
}

Bytes hmac(HashAlg alg, ByteView key, ByteView data) {
  Hmac m(alg, key);
  m.update(data);
  return m.final();
}

// The salt is the HMAC key and ikm the message; swapping them gives a different PRK.
SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm) {
  std::uint8_t zero[max_digest_size] = {};
  Hmac m(alg, salt.empty() ? ByteView(zero, digest_size(alg)) : salt);
  m.update(ikm);
  SecretBytes prk(digest_size(alg));
  m.final(prk.span());
  return prk;
}

CryptoResult<SecretBytes> hkdf_expand(HashAlg alg, ByteView prk, ByteView info, std::size_t length) {
  std::size_t hl = digest_size(alg);
  if (length > 255 * hl) return fail(CryptoErrc::invalid_argument, "HKDF output too long");
  SecretBytes out(length);
  Hmac m(alg, prk);
  std::uint8_t t[max_digest_size];
  std::size_t tlen = 0, off = 0;
  // Each round hashes the previous block, info and a one-byte counter from 1. For SHA-256 and
  // length 80 the rounds add 32, 32 and 16 bytes. At the maximum, 255 * 32 = 8160, the loop ends
  // just as i wraps to 0, so no counter value is used twice. Length 0 runs no round.
  for (std::uint8_t i = 1; off < length; ++i) {
    m.update({t, tlen});
    m.update(info);
    m.update({&i, 1});
    m.final(std::span(t, hl));
    tlen = hl;
    std::size_t n = std::min(hl, length - off);
    std::memcpy(out.data() + off, t, n);
    off += n;
  }
  OPENSSL_cleanse(t, sizeof t);
  return out;
}

CryptoResult<SecretBytes> hkdf(HashAlg alg, ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  SecretBytes prk = hkdf_extract(alg, salt, ikm);
  return hkdf_expand(alg, prk, info, length);
}

SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info) {
  // hkdf() fails only above 255 * 32 bytes, so dereferencing the result for 32 is sound.
  return *hkdf(HashAlg::sha256, ikm, salt, info, 32);
}

}  // namespace korvane::crypto
