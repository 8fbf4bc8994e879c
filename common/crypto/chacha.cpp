/*
 * Builds the ChaCha20 and Poly1305 functions on two libraries: libsodium for the one-shot calls,
 * OpenSSL contexts for the SSH packet class and the calls that write into a caller's buffer. In
 * the packet class each sequence number selects a fresh keystream: block 0 of the main key gives
 * the Poly1305 key, later blocks cover the payload, and the header key covers the length. The
 * XChaCha calls over OpenSSL first reduce the 24-byte nonce to a subkey and a 12-byte nonce in
 * xchacha_ctx, then stream data through update. Sizes are checked before a cipher runs, and
 * sodium_ready precedes direct libsodium use.
 */
#include "common/crypto/chacha.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "common/crypto/curve25519.h"
#include "common/crypto/random.h"

namespace korvane::crypto {

// The counter numbers 64-byte blocks, so a counter of 1 starts at keystream byte 64. Equal input
// and output sizes are required because nothing is padded or appended.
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
  // A key of another size leaves the tag all zero, as the return type has no room for an error.
  if (key.size() == 32) crypto_onetimeauth_poly1305(tag.data(), msg.data(), msg.size(), key.data());
  return tag;
}

// Releases the context held so far, then takes over the other one and nulls its pointer so that
// only one handle frees it. The self-check keeps a move onto itself from freeing the live context.
MacCtx& MacCtx::operator=(MacCtx&& o) noexcept {
  if (this != &o) {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = o.ctx_;
    o.ctx_ = nullptr;
  }
  return *this;
}
// OpenSSL accepts null here, so a moved-from or default handle needs no test.
MacCtx::~MacCtx() { EVP_MAC_CTX_free(ctx_); }

CryptoResult<ChachaPolyOpenSsh> ChachaPolyOpenSsh::create(ByteView key) {
  sodium_ready();
  if (key.size() != key_size) return fail(CryptoErrc::invalid_argument, "chacha20-poly1305 key must be 64 bytes");
  ChachaPolyOpenSsh c;
  c.main_ = CipherCtx(EVP_CIPHER_CTX_new());
  c.header_ = CipherCtx(EVP_CIPHER_CTX_new());
  // If the fetch fails, poly_ stays empty and the combined check below reports it.
  if (EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr)) {
    c.poly_ = MacCtx(EVP_MAC_CTX_new(mac));  // holds its own reference
    EVP_MAC_free(mac);
  }
  // K_2 (payload) is the first half, K_1 (length) the second.
  if (!c.main_.get() || !c.header_.get() || !c.poly_.get() ||
      EVP_EncryptInit_ex(c.main_.get(), EVP_chacha20(), nullptr, key.data(), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.header_.get(), EVP_chacha20(), nullptr, key.data() + 32, nullptr) != 1)
    return fail(CryptoErrc::backend, "ChaCha20 setup failed");
  return c;
}

ChachaPolyOpenSsh::~ChachaPolyOpenSsh() = default;

// OpenSSL's 16-byte ChaCha20 IV is a 32-bit little-endian block counter, then
// 96 bits of nonce: OpenSSH's 64-bit counter and 64-bit big-endian sequence
// number map onto it as counter || 0 || seq.
void ChachaPolyOpenSsh::xor_stream(evp_cipher_ctx_st* ctx, std::uint32_t seq, std::uint32_t counter,
                                   const std::uint8_t* in, std::uint8_t* out, std::size_t n) const noexcept {
  // Sequence 0x01020304 gives iv[12..15] = 01 02 03 04. Only the low byte of the counter is
  // stored, which is enough for the block numbers 0 and 1 used here; bytes 1 to 11 stay zero.
  std::uint8_t iv[16] = {};
  iv[0] = std::uint8_t(counter);
  iv[12] = std::uint8_t(seq >> 24);
  iv[13] = std::uint8_t(seq >> 16);
  iv[14] = std::uint8_t(seq >> 8);
  iv[15] = std::uint8_t(seq);
  // Null cipher and key keep the ones loaded in create; only the IV changes, which also restarts
  // the stream. Without this call a packet would continue the keystream of the previous one.
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
  int outl = 0;
  // ChaCha20 is an XOR, so the encrypt call serves decryption as well. A packet with just its
  // length field has n == 0 here and skips the update.
  if (n) EVP_EncryptUpdate(ctx, out, &outl, in, int(n));
}

// Lets a receiver learn the packet size before the tag has arrived, so the length is not yet
// authenticated at that point. open still needs the encrypted length bytes, since the tag covers
// them.
void ChachaPolyOpenSsh::crypt_length(std::uint32_t seq, const std::uint8_t in[4], std::uint8_t out[4]) const noexcept {
  xor_stream(header_.get(), seq, 0, in, out, 4);
}

Status ChachaPolyOpenSsh::seal(std::uint32_t seq, ByteView plain, std::span<std::uint8_t> out,
                               std::span<std::uint8_t> tag) const noexcept {
  if (plain.size() < 4 || tag.size() != tag_size || out.size() != plain.size())
    return fail(CryptoErrc::invalid_argument, "chacha20-poly1305 argument sizes");
  // Encrypting zeros yields the bare keystream, whose first 32 bytes become the one-time Poly1305
  // key. The payload then starts at block 1, so the key bytes never mask data.
  std::uint8_t pk[32] = {};
  xor_stream(main_.get(), seq, 0, pk, pk, sizeof pk);
  xor_stream(header_.get(), seq, 0, plain.data(), out.data(), 4);
  xor_stream(main_.get(), seq, 1, plain.data() + 4, out.data() + 4, plain.size() - 4);
  // The tag covers the encrypted length and payload, so it can be made only after both are written
  // to out.
  const bool ok = tag_of(pk, out.data(), plain.size(), tag.data());
  sodium_memzero(pk, sizeof pk);
  if (!ok) return fail(CryptoErrc::backend, "Poly1305 failed");
  return {};
}

bool ChachaPolyOpenSsh::tag_of(const std::uint8_t pk[32], const std::uint8_t* data, std::size_t n,
                               std::uint8_t tag[16]) const noexcept {
  std::size_t outl = 0;
  // Init loads a new one-time key into the same context for each packet. A tag counts as made only
  // when exactly 16 bytes came out.
  return EVP_MAC_init(poly_.get(), pk, 32, nullptr) == 1 && EVP_MAC_update(poly_.get(), data, n) == 1 &&
         EVP_MAC_final(poly_.get(), tag, &outl, 16) == 1 && outl == 16;
}

// On a mismatch out is left untouched. The tag is computed over wire before the first write to
// out, so both may be the same buffer.
Status ChachaPolyOpenSsh::open(std::uint32_t seq, ByteView wire, ByteView tag, std::span<std::uint8_t> out) const noexcept {
  if (wire.size() < 4 || tag.size() != tag_size || out.size() != wire.size())
    return fail(CryptoErrc::invalid_argument, "chacha20-poly1305 argument sizes");
  std::uint8_t pk[32] = {};
  xor_stream(main_.get(), seq, 0, pk, pk, sizeof pk);
  std::uint8_t expect[16];
  const bool made = tag_of(pk, wire.data(), wire.size(), expect);
  sodium_memzero(pk, sizeof pk);
  // Compared in constant time.
  const bool ok = made && CRYPTO_memcmp(expect, tag.data(), sizeof expect) == 0;
  // The computed value is the valid tag for this wire data, so it is wiped even when the check
  // fails.
  sodium_memzero(expect, sizeof expect);
  if (!ok) return fail(CryptoErrc::auth_failed, "chacha20-poly1305 tag mismatch");
  xor_stream(header_.get(), seq, 0, wire.data(), out.data(), 4);
  xor_stream(main_.get(), seq, 1, wire.data() + 4, out.data() + 4, wire.size() - 4);
  return {};
}

CryptoResult<Bytes> chacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plain) {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 12) return fail(CryptoErrc::invalid_argument, "ChaCha20-Poly1305 sizes");
  // The tag follows the ciphertext: 100 plain bytes give 116.
  Bytes out(plain.size() + 16);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plain.data(), plain.size(), aad.data(), aad.size(),
                                            nullptr, nonce.data(), key.data());
  return out;
}

CryptoResult<SecretBytes> chacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 12) return fail(CryptoErrc::invalid_argument, "ChaCha20-Poly1305 sizes");
  // Refused before the subtraction below, which would wrap to a huge size for fewer than 16 bytes.
  // Exactly 16 bytes is a valid sealed empty message.
  if (sealed.size() < 16) return fail(CryptoErrc::auth_failed, "ChaCha20-Poly1305 input too short");
  SecretBytes out(sealed.size() - 16);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(), aad.data(),
                                                aad.size(), nonce.data(), key.data()) != 0)
    return fail(CryptoErrc::auth_failed, "ChaCha20-Poly1305 tag mismatch");
  return out;
}

// Differs from the call with a 12-byte nonce only in the nonce size and the libsodium function;
// the output layout is the same.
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
  // As in the other open call, this guards the size subtraction.
  if (sealed.size() < 16) return fail(CryptoErrc::auth_failed, "XChaCha20-Poly1305 input too short");
  SecretBytes out(sealed.size() - 16);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(), aad.data(),
                                                 aad.size(), nonce.data(), key.data()) != 0)
    return fail(CryptoErrc::auth_failed, "XChaCha20-Poly1305 tag mismatch");
  return out;
}

namespace {
// XChaCha20-Poly1305 is ChaCha20-Poly1305 under the HChaCha20 subkey of the
// first 16 nonce bytes, with 0^4 || the last 8 as the nonce.
CipherCtx xchacha_ctx(ByteView key, ByteView nonce24, ByteView aad, bool encrypt) noexcept {
  std::uint8_t subkey[32], nonce12[12] = {};
  // The null constant selects the standard ChaCha constants. Nonce bytes 0 to 15 go in here, and
  // bytes 16 to 23 land in nonce12[4..11] behind four zero bytes.
  crypto_core_hchacha20(subkey, nonce24.data(), key.data(), nullptr);
  std::memcpy(nonce12 + 4, nonce24.data() + 16, 8);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int outl = 0;
  // A null output pointer marks the update as associated data. It has to be fed before the
  // payload, so it is done here and callers pass only message bytes.
  bool ok = ctx.get() && EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, subkey, nonce12, encrypt) == 1 &&
            (aad.empty() || EVP_CipherUpdate(ctx.get(), nullptr, &outl, aad.data(), int(aad.size())) == 1);
  // The context holds its own copy of the key by now, so the local one can go on both paths.
  sodium_memzero(subkey, sizeof subkey);
  return ok ? std::move(ctx) : CipherCtx();
}
// OpenSSL takes lengths as int, so large buffers go in steps of 1 GiB: 2.5 GiB takes three calls.
// An empty buffer succeeds without a call.
bool update(const CipherCtx& ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  while (n) {
    const std::size_t m = std::min(n, kStep);
    int outl = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &outl, in, int(m)) != 1 || std::size_t(outl) != m) return false;
    in += m;
    out += m;
    n -= m;
  }
  return true;
}
}  // namespace

Status xchacha20poly1305_seal_parts(ByteView key, ByteView nonce, ByteView aad, std::span<const ByteView> parts,
                                    std::span<std::uint8_t> out, std::span<std::uint8_t> tag) noexcept {
  sodium_ready();
  // The sum is compared with out.size() before anything is written, so the loop below cannot run
  // past out.
  std::size_t total = 0;
  for (auto p : parts) total += p.size();
  if (key.size() != 32 || nonce.size() != 24 || tag.size() != 16 || total != out.size())
    return fail(CryptoErrc::invalid_argument, "XChaCha20-Poly1305 sizes");
  auto ctx = xchacha_ctx(key, nonce, aad, true);
  if (!ctx.get()) return fail(CryptoErrc::backend, "ChaCha20-Poly1305 setup failed");
  // All parts form one continuous stream: parts of 10 and 20 bytes fill out[0..9] and out[10..29],
  // with a single tag for both.
  std::uint8_t* o = out.data();
  for (auto p : parts) {
    if (!update(ctx, p.data(), o, p.size())) return fail(CryptoErrc::backend, "ChaCha20-Poly1305 failed");
    o += p.size();
  }
  // The final call adds no ciphertext for this cipher, but it completes the tag, which can be read
  // only afterwards.
  int outl = 0;
  if (EVP_CipherFinal_ex(ctx.get(), o, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) != 1)
    return fail(CryptoErrc::backend, "ChaCha20-Poly1305 failed");
  return {};
}

Status xchacha20poly1305_open_to(ByteView key, ByteView nonce, ByteView aad, ByteView ct, ByteView tag,
                                 std::span<std::uint8_t> out) noexcept {
  sodium_ready();
  if (key.size() != 32 || nonce.size() != 24 || tag.size() != 16 || ct.size() != out.size())
    return fail(CryptoErrc::invalid_argument, "XChaCha20-Poly1305 sizes");
  auto ctx = xchacha_ctx(key, nonce, aad, false);
  if (!ctx.get()) return fail(CryptoErrc::backend, "ChaCha20-Poly1305 setup failed");
  // The control call takes a non-const pointer, so the tag is copied first.
  std::uint8_t t[16];
  std::memcpy(t, tag.data(), 16);
  int outl = 0;
  // Plaintext reaches out before the tag is checked in the final call. That is why a failure wipes
  // the whole buffer, and why out must not be read until the call has succeeded.
  const bool ok = update(ctx, ct.data(), out.data(), ct.size()) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, t) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out.data() + out.size(), &outl) == 1;
  if (!ok) {
    sodium_memzero(out.data(), out.size());
    return fail(CryptoErrc::auth_failed, "XChaCha20-Poly1305 tag mismatch");
  }
  return {};
}

CryptoResult<Bytes> aead_seal(ByteView key, ByteView aad, ByteView plain) {
  sodium_ready();
  if (key.size() != 32) return fail(CryptoErrc::invalid_argument, "AEAD key must be 32 bytes");
  // Layout for 100 plain bytes: nonce at 0..23, ciphertext at 24..123, tag at 124..139.
  Bytes out(24 + plain.size() + 16);
  // The nonce is drawn straight into its place in the output, and the encryption below reads it
  // from there.
  if (!random_bytes(std::span(out.data(), 24))) return fail(CryptoErrc::random_failed, "random source failed");
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 24, &len, plain.data(), plain.size(), aad.data(),
                                             aad.size(), nullptr, out.data(), key.data());
  return out;
}

CryptoResult<SecretBytes> aead_open(ByteView key, ByteView aad, ByteView sealed) {
  if (key.size() != 32) return fail(CryptoErrc::invalid_argument, "AEAD key must be 32 bytes");
  // 40 is the nonce plus the tag, the size of a sealed empty plaintext. The check also makes the
  // 24-byte split below valid.
  if (sealed.size() < 40) return fail(CryptoErrc::auth_failed, "sealed data too short");
  return xchacha20poly1305_open(key, sealed.first(24), aad, sealed.subspan(24));
}

CryptoResult<SecretBytes> random32() {
  SecretBytes out(32);
  if (!random_bytes(out.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return out;
}

}  // namespace korvane::crypto
