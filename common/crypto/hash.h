#pragma once
// SHA-1 and SHA-2 digests (one-shot and streaming), HMAC, HKDF.
#include <array>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

enum class HashAlg : std::uint8_t { sha1, sha256, sha384, sha512 };

constexpr std::size_t digest_size(HashAlg a) noexcept {
  switch (a) {
    case HashAlg::sha1: return 20;
    case HashAlg::sha256: return 32;
    case HashAlg::sha384: return 48;
    case HashAlg::sha512: return 64;
  }
  return 0;
}
constexpr std::size_t max_digest_size = 64;

std::array<std::uint8_t, 20> sha1(ByteView data);
std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 48> sha384(ByteView data);
std::array<std::uint8_t, 64> sha512(ByteView data);
Bytes hash(HashAlg alg, ByteView data);

// Streaming digest over the SHA state itself: no heap, copyable (a copy
// forks the running state), reusable (final() restarts it).
class Hasher {
public:
  explicit Hasher(HashAlg alg) noexcept;
  ~Hasher();
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;

  HashAlg alg() const noexcept { return alg_; }
  std::size_t size() const noexcept { return digest_size(alg_); }
  void update(ByteView data) noexcept;
  // out must hold size() bytes; the state restarts afterwards.
  void final(std::span<std::uint8_t> out) noexcept;
  Bytes final();
  void reset() noexcept;

private:
  HashAlg alg_;
  alignas(16) std::uint8_t state_[224];
};

// HMAC with a fixed key; reusable across messages (SSH MACs, one per
// packet): the padded-key states are kept, so a message costs two state
// copies and no allocation.
class Hmac {
public:
  Hmac(HashAlg alg, ByteView key) noexcept;
  ~Hmac();
  Hmac(const Hmac&) = default;
  Hmac& operator=(const Hmac&) = default;

  HashAlg alg() const noexcept { return inner_.alg(); }
  std::size_t size() const noexcept { return inner_.size(); }
  void update(ByteView data) noexcept { inner_.update(data); }
  // out must hold size() bytes; the context restarts with the same key.
  void final(std::span<std::uint8_t> out) noexcept;
  Bytes final();
  void reset() noexcept { inner_ = inner0_; }

private:
  Hasher inner0_, outer0_, inner_;
};

Bytes hmac(HashAlg alg, ByteView key, ByteView data);

// HKDF (RFC 5869). Extract gives a PRK of digest_size(alg) bytes; expand
// gives at most 255 * digest_size(alg) bytes.
SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm);
CryptoResult<SecretBytes> hkdf_expand(HashAlg alg, ByteView prk, ByteView info, std::size_t length);
CryptoResult<SecretBytes> hkdf(HashAlg alg, ByteView ikm, ByteView salt, ByteView info, std::size_t length);
// HKDF-SHA-256 with a 32-byte output.
SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info);

}  // namespace korvane::crypto
