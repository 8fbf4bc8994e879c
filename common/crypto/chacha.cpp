#include "common/crypto/chacha.h"

#include <sodium.h>

#include <cstring>

#include "common/crypto/curve25519.h"
#include "common/crypto/random.h"

namespace korvane::crypto {

Status chacha20_xor(ByteView key, ByteView nonce, std::uint64_t counter, ByteView in,
                    std::span<std::uint8_t> out) noexcept {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 8 || out.size() != in.size())
    return fail(CryptoErrc::invalid_argument, "ChaCha20 argument sizes");
  crypto_stream_chacha20_xor_ic(out.data(), in.data(), in.size(), nonce.data(), counter, key.data());
  return {};
}

std::array<std::uint8_t, 16> poly1305(ByteView key, ByteView msg) noexcept {
  sodium_ready();
  std::array<std::uint8_t, 16> tag{};
  if (key.size() == 32) crypto_onetimeauth_poly1305(tag.data(), msg.data(), msg.size(), key.data());
  return tag;
}

CryptoResult<ChachaPolyOpenSsh> ChachaPolyOpenSsh::create(ByteView key) {
  sodium_ready();
  if (key.size() != key_size) return fail(CryptoErrc::invalid_argument, "chacha20-poly1305 key must be 64 bytes");
  ChachaPolyOpenSsh c;
  std::memcpy(c.k_main_.data(), key.data(), 32);
  std::memcpy(c.k_header_.data(), key.data() + 32, 32);
  return c;
}

ChachaPolyOpenSsh::~ChachaPolyOpenSsh() {
  sodium_memzero(k_main_.data(), 32);
  sodium_memzero(k_header_.data(), 32);
}

namespace {
void seq_nonce(std::uint32_t seq, std::uint8_t n[8]) {
  n[0] = n[1] = n[2] = n[3] = 0;
  n[4] = std::uint8_t(seq >> 24);
  n[5] = std::uint8_t(seq >> 16);
  n[6] = std::uint8_t(seq >> 8);
  n[7] = std::uint8_t(seq);
}
}  // namespace

void ChachaPolyOpenSsh::crypt_length(std::uint32_t seq, const std::uint8_t in[4], std::uint8_t out[4]) const noexcept {
  std::uint8_t n[8];
  seq_nonce(seq, n);
  crypto_stream_chacha20_xor_ic(out, in, 4, n, 0, k_header_.data());
}

Status ChachaPolyOpenSsh::seal(std::uint32_t seq, ByteView plain, std::span<std::uint8_t> out,
                               std::span<std::uint8_t> tag) const noexcept {
  if (plain.size() < 4 || tag.size() != tag_size || out.size() != plain.size())
    return fail(CryptoErrc::invalid_argument, "chacha20-poly1305 argument sizes");
  std::uint8_t n[8], pk[32];
  seq_nonce(seq, n);
  crypto_stream_chacha20(pk, sizeof pk, n, k_main_.data());
  crypto_stream_chacha20_xor_ic(out.data(), plain.data(), 4, n, 0, k_header_.data());
  crypto_stream_chacha20_xor_ic(out.data() + 4, plain.data() + 4, plain.size() - 4, n, 1, k_main_.data());
  crypto_onetimeauth_poly1305(tag.data(), out.data(), plain.size(), pk);
  sodium_memzero(pk, sizeof pk);
  return {};
}

Status ChachaPolyOpenSsh::open(std::uint32_t seq, ByteView wire, ByteView tag, std::span<std::uint8_t> out) const noexcept {
  if (wire.size() < 4 || tag.size() != tag_size || out.size() != wire.size())
    return fail(CryptoErrc::invalid_argument, "chacha20-poly1305 argument sizes");
  std::uint8_t n[8], pk[32];
  seq_nonce(seq, n);
  crypto_stream_chacha20(pk, sizeof pk, n, k_main_.data());
  int ok = crypto_onetimeauth_poly1305_verify(tag.data(), wire.data(), wire.size(), pk);
  sodium_memzero(pk, sizeof pk);
  if (ok != 0) return fail(CryptoErrc::auth_failed, "chacha20-poly1305 tag mismatch");
  crypto_stream_chacha20_xor_ic(out.data(), wire.data(), 4, n, 0, k_header_.data());
  crypto_stream_chacha20_xor_ic(out.data() + 4, wire.data() + 4, wire.size() - 4, n, 1, k_main_.data());
  return {};
}

CryptoResult<Bytes> chacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plain) {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 12) return fail(CryptoErrc::invalid_argument, "ChaCha20-Poly1305 sizes");
  Bytes out(plain.size() + 16);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plain.data(), plain.size(), aad.data(), aad.size(),
                                            nullptr, nonce.data(), key.data());
  return out;
}

CryptoResult<SecretBytes> chacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 12) return fail(CryptoErrc::invalid_argument, "ChaCha20-Poly1305 sizes");
  if (sealed.size() < 16) return fail(CryptoErrc::auth_failed, "ChaCha20-Poly1305 input too short");
  SecretBytes out(sealed.size() - 16);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(), aad.data(),
                                                aad.size(), nonce.data(), key.data()) != 0)
    return fail(CryptoErrc::auth_failed, "ChaCha20-Poly1305 tag mismatch");
  return out;
}

CryptoResult<Bytes> xchacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plain) {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 24) return fail(CryptoErrc::invalid_argument, "XChaCha20-Poly1305 sizes");
  Bytes out(plain.size() + 16);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len, plain.data(), plain.size(), aad.data(), aad.size(),
                                             nullptr, nonce.data(), key.data());
  return out;
}

CryptoResult<SecretBytes> xchacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 24) return fail(CryptoErrc::invalid_argument, "XChaCha20-Poly1305 sizes");
  if (sealed.size() < 16) return fail(CryptoErrc::auth_failed, "XChaCha20-Poly1305 input too short");
  SecretBytes out(sealed.size() - 16);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(), aad.data(),
                                                 aad.size(), nonce.data(), key.data()) != 0)
    return fail(CryptoErrc::auth_failed, "XChaCha20-Poly1305 tag mismatch");
  return out;
}

CryptoResult<Bytes> aead_seal(ByteView key, ByteView aad, ByteView plain) {
  sodium_ready();
  if (key.size() != 32) return fail(CryptoErrc::invalid_argument, "AEAD key must be 32 bytes");
  Bytes out(24 + plain.size() + 16);
  if (!random_bytes(std::span(out.data(), 24))) return fail(CryptoErrc::random_failed, "random source failed");
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 24, &len, plain.data(), plain.size(), aad.data(),
                                             aad.size(), nullptr, out.data(), key.data());
  return out;
}

CryptoResult<SecretBytes> aead_open(ByteView key, ByteView aad, ByteView sealed) {
  if (key.size() != 32) return fail(CryptoErrc::invalid_argument, "AEAD key must be 32 bytes");
  if (sealed.size() < 40) return fail(CryptoErrc::auth_failed, "sealed data too short");
  return xchacha20poly1305_open(key, sealed.first(24), aad, sealed.subspan(24));
}

CryptoResult<SecretBytes> random32() {
  SecretBytes out(32);
  if (!random_bytes(out.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return out;
}

}  // namespace korvane::crypto
