#pragma once
// ChaCha20, Poly1305, the ChaCha20-Poly1305 AEADs (IETF, XChaCha, and the
// OpenSSH packet form, over OpenSSL's ChaCha20 whose vector code is the
// fastest here) and the sealing helpers built on XChaCha (libsodium).
#include <array>

#include "common/crypto/cipher_ctx.h"
#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

// Original ChaCha20: 64-bit nonce, 64-bit block counter. in and out may alias.
Status chacha20_xor(ByteView key, ByteView nonce8, std::uint64_t counter, ByteView in,
                    std::span<std::uint8_t> out) noexcept;
std::array<std::uint8_t, 16> poly1305(ByteView key32, ByteView message) noexcept;

// chacha20-poly1305@openssh.com. The 64-byte key is K_2 || K_1. A packet on
// the wire is: encrypted 4-byte length || encrypted rest || 16-byte tag.
// The SSH packet path: keeps two keyed ChaCha20 contexts and a Poly1305 one, and allocates
// nothing per packet. Not for concurrent use (the contexts are re-armed per
// call).
class ChachaPolyOpenSsh {
public:
  static constexpr std::size_t key_size = 64, tag_size = 16;
  static CryptoResult<ChachaPolyOpenSsh> create(ByteView key);
  ~ChachaPolyOpenSsh();
  ChachaPolyOpenSsh(ChachaPolyOpenSsh&&) noexcept = default;
  ChachaPolyOpenSsh& operator=(ChachaPolyOpenSsh&&) noexcept = default;

  // Decrypts (or encrypts) the 4 length bytes with K_1.
  void crypt_length(std::uint32_t seq, const std::uint8_t in[4], std::uint8_t out[4]) const noexcept;
  // plain = length (4, in the clear) || rest; out gets the wire form of the
  // same size; tag receives 16 bytes. in-place allowed.
  Status seal(std::uint32_t seq, ByteView plain, std::span<std::uint8_t> out,
              std::span<std::uint8_t> tag) const noexcept;
  // wire = encrypted length || encrypted rest. Verifies the tag first (in
  // constant time); only then decrypts into out (length field included).
  Status open(std::uint32_t seq, ByteView wire, ByteView tag, std::span<std::uint8_t> out) const noexcept;

private:
  ChachaPolyOpenSsh() = default;
  void xor_stream(evp_cipher_ctx_st* ctx, std::uint32_t seq, std::uint32_t counter, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t n) const noexcept;
  // The Poly1305 tag of `n` bytes under the one-time key `pk`.
  bool tag_of(const std::uint8_t pk[32], const std::uint8_t* data, std::size_t n, std::uint8_t tag[16]) const noexcept;
  mutable CipherCtx main_, header_;
  // OpenSSL's Poly1305, whose vector code is some three times libsodium's here.
  mutable MacCtx poly_;
};

// ChaCha20-Poly1305 of RFC 8439: 32-byte key, 12-byte nonce; out = ct || tag.
CryptoResult<Bytes> chacha20poly1305_seal(ByteView key, ByteView nonce12, ByteView aad, ByteView plain);
CryptoResult<SecretBytes> chacha20poly1305_open(ByteView key, ByteView nonce12, ByteView aad, ByteView sealed);

// XChaCha20-Poly1305 (IETF form): 32-byte key, 24-byte nonce; out = ct || tag.
CryptoResult<Bytes> xchacha20poly1305_seal(ByteView key, ByteView nonce24, ByteView aad, ByteView plain);
CryptoResult<SecretBytes> xchacha20poly1305_open(ByteView key, ByteView nonce24, ByteView aad, ByteView sealed);

// The same for large buffers, over OpenSSL's ChaCha20-Poly1305 (HChaCha20
// makes the subkey): the plaintext is the concatenation of `parts`, written
// encrypted to `out` (their total size; a part may be the very bytes of `out`
// it encrypts to), the tag apart.
Status xchacha20poly1305_seal_parts(ByteView key, ByteView nonce24, ByteView aad, std::span<const ByteView> parts,
                                    std::span<std::uint8_t> out, std::span<std::uint8_t> tag16) noexcept;
// Decrypts `ct` into `out` (same size, or the same bytes); when the tag does
// not verify, `out` is zeroed and the call fails.
Status xchacha20poly1305_open_to(ByteView key, ByteView nonce24, ByteView aad, ByteView ct, ByteView tag16,
                                 std::span<std::uint8_t> out) noexcept;

// Sealing with a fresh random 24-byte nonce: nonce || ct || tag (plaintext + 40).
CryptoResult<Bytes> aead_seal(ByteView key, ByteView aad, ByteView plain);
// Input shorter than 40 bytes or a tag mismatch fails with auth_failed.
CryptoResult<SecretBytes> aead_open(ByteView key, ByteView aad, ByteView sealed);

// 32 bytes from the OS random source.
CryptoResult<SecretBytes> random32();

}  // namespace korvane::crypto
