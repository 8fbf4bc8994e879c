#pragma once
// AES-CTR, AES-GCM and AES-CBC, and the 3DES-CBC of old key files (OpenSSL). The contexts keep their key
// schedule and are reused per packet without allocating.
#include "common/crypto/cipher_ctx.h"

namespace korvane::crypto {

// AES-CTR with a 128-bit big-endian counter block; the keystream continues
// across calls (SSH aes*-ctr).
class AesCtr {
public:
  // key 16, 24 or 32 bytes; iv 16 bytes.
  static CryptoResult<AesCtr> create(ByteView key, ByteView iv);
  // out.size() == in.size(); in and out may be the same buffer.
  void apply(ByteView in, std::span<std::uint8_t> out) noexcept;
  void apply(std::span<std::uint8_t> inout) noexcept { apply(inout, inout); }

private:
  AesCtr() = default;
  CipherCtx ctx_;
};

// AES-GCM with a 12-byte nonce and a 16-byte tag. For SSH
// (aes*-gcm@openssh.com) the caller keeps the nonce and calls
// gcm_increment_nonce after each packet.
class AesGcm {
public:
  static constexpr std::size_t nonce_size = 12, tag_size = 16;
  // key 16, 24 or 32 bytes.
  static CryptoResult<AesGcm> create(ByteView key);
  // ct.size() == pt.size(); in-place allowed.
  Status seal(ByteView nonce, ByteView aad, ByteView pt, std::span<std::uint8_t> ct,
              std::span<std::uint8_t> tag) noexcept;
  // Fails with auth_failed when the tag does not verify; out then holds no plaintext.
  Status open(ByteView nonce, ByteView aad, ByteView ct, ByteView tag, std::span<std::uint8_t> pt) noexcept;

private:
  AesGcm() = default;
  CipherCtx enc_, dec_;
};

// Adds one to the last 8 bytes (big-endian invocation counter) of a GCM nonce.
void gcm_increment_nonce(std::span<std::uint8_t, 12> nonce) noexcept;

// AES-CBC without padding (data a multiple of 16 bytes), streaming.
class AesCbc {
public:
  static CryptoResult<AesCbc> create(ByteView key, ByteView iv, bool encrypt);
  Status apply(ByteView in, std::span<std::uint8_t> out) noexcept;

private:
  AesCbc() = default;
  CipherCtx ctx_;
};

// 3DES (EDE, three keys) in CBC mode without padding: key 24 bytes, iv 8,
// data whole 8-byte blocks.
class TripleDesCbc {
public:
  static CryptoResult<TripleDesCbc> create(ByteView key, ByteView iv, bool encrypt);
  Status apply(ByteView in, std::span<std::uint8_t> out) noexcept;

private:
  TripleDesCbc() = default;
  CipherCtx ctx_;
};

}  // namespace korvane::crypto
