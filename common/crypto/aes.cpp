/*
 * Wraps OpenSSL's EVP ciphers as small objects that set up their key once and are then used for
 * many calls. Each create picks a cipher by key length, or a fixed one for 3DES, and has make
 * build the context, so size errors surface there and not in apply. CTR and CBC objects carry
 * their chaining state from call to call, so data must be passed in stream order. AesGcm instead
 * starts a new message with every seal or open, from the nonce the caller passes.
 */
#include "common/crypto/aes.h"

#include <openssl/evp.h>

#include <cstring>

namespace korvane::crypto {

// Ownership moves with the pointer: the old context is freed first, and the source is left null so
// that its destructor frees nothing. The self check keeps an object from freeing the context it is
// about to keep.
CipherCtx& CipherCtx::operator=(CipherCtx&& o) noexcept {
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = o.ctx_;
    o.ctx_ = nullptr;
  }
  return *this;
}
CipherCtx::~CipherCtx() { EVP_CIPHER_CTX_free(ctx_); }

namespace {
// Any other key length gives null, which make turns into invalid_argument; the GCM and CBC
// selectors below work the same way.
const EVP_CIPHER* ctr_of(std::size_t n) {
  return n == 16 ? EVP_aes_128_ctr() : n == 24 ? EVP_aes_192_ctr() : n == 32 ? EVP_aes_256_ctr() : nullptr;
}
const EVP_CIPHER* gcm_of(std::size_t n) {
  return n == 16 ? EVP_aes_128_gcm() : n == 24 ? EVP_aes_192_gcm() : n == 32 ? EVP_aes_256_gcm() : nullptr;
}
const EVP_CIPHER* cbc_of(std::size_t n) {
  return n == 16 ? EVP_aes_128_cbc() : n == 24 ? EVP_aes_192_cbc() : n == 32 ? EVP_aes_256_cbc() : nullptr;
}

CryptoResult<CipherCtx> make(const EVP_CIPHER* c, ByteView key, const std::uint8_t* iv, int enc) {
  if (!c) return fail(CryptoErrc::invalid_argument, "AES key must be 16, 24 or 32 bytes");
  // The init call takes the key as a bare pointer and reads as many bytes as the cipher wants, so
  // the length has to match beforehand.
  if (EVP_CIPHER_get_key_length(c) != int(key.size())) return fail(CryptoErrc::invalid_argument, "wrong key size");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx.get() || EVP_CipherInit_ex(ctx.get(), c, nullptr, key.data(), iv, enc) != 1)
    return fail(CryptoErrc::backend, "cipher setup failed");
  // With padding on, a decrypting CBC context holds back its last block, and cbc_apply would then
  // write less than it was given.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}
// CBC without padding over whole blocks, streaming.
Status cbc_apply(CipherCtx& ctx, std::size_t block, ByteView in, std::span<std::uint8_t> out) noexcept {
  if (in.size() % block != 0 || out.size() != in.size())
    return fail(CryptoErrc::invalid_argument, "CBC data must be whole blocks");
  int len = 0;
  // There is no final call: the last cipher block stays in the context as the chaining value for
  // the next call.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), int(in.size())) != 1)
    return fail(CryptoErrc::backend, "CBC failed");
  return {};
}
}  // namespace

CryptoResult<AesCtr> AesCtr::create(ByteView key, ByteView iv) {
  if (iv.size() != 16) return fail(CryptoErrc::invalid_argument, "AES-CTR IV must be 16 bytes");
  // CTR XORs the data with a keystream, so this encrypting context serves decryption as well.
  auto ctx = TRY(make(ctr_of(key.size()), key, iv.data(), 1));
  AesCtr a;
  a.ctx_ = std::move(ctx);
  return a;
}

void AesCtr::apply(ByteView in, std::span<std::uint8_t> out) noexcept {
  int len = 0;
  EVP_EncryptUpdate(ctx_.get(), out.data(), &len, in.data(), static_cast<int>(in.size()));
}

CryptoResult<AesGcm> AesGcm::create(ByteView key) {
  // A context's direction is fixed at setup, hence one for each. No IV is given yet, as seal and
  // open set the nonce per message.
  auto e = TRY(make(gcm_of(key.size()), key, nullptr, 1));
  auto d = TRY(make(gcm_of(key.size()), key, nullptr, 0));
  AesGcm g;
  g.enc_ = std::move(e);
  g.dec_ = std::move(d);
  return g;
}

Status AesGcm::seal(ByteView nonce, ByteView aad, ByteView pt, std::span<std::uint8_t> ct,
                    std::span<std::uint8_t> tag) noexcept {
  if (nonce.size() != nonce_size || tag.size() != tag_size || ct.size() != pt.size())
    return fail(CryptoErrc::invalid_argument, "AES-GCM argument sizes");
  EVP_CIPHER_CTX* c = enc_.get();
  int len = 0;
  // Null cipher and key arguments keep the existing key schedule, so only the nonce changes. The
  // order is fixed by GCM: the associated data goes first, with a null output pointer, then the
  // text, and the tag can be read only after the final call.
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(c, nullptr, &len, aad.data(), int(aad.size())) != 1) ||
      (!pt.empty() && EVP_EncryptUpdate(c, ct.data(), &len, pt.data(), int(pt.size())) != 1) ||
      EVP_EncryptFinal_ex(c, ct.data() + pt.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, int(tag_size), tag.data()) != 1)
    return fail(CryptoErrc::backend, "AES-GCM encryption failed");
  return {};
}

Status AesGcm::open(ByteView nonce, ByteView aad, ByteView ct, ByteView tag, std::span<std::uint8_t> pt) noexcept {
  if (nonce.size() != nonce_size || tag.size() != tag_size || ct.size() != pt.size())
    return fail(CryptoErrc::invalid_argument, "AES-GCM argument sizes");
  EVP_CIPHER_CTX* c = dec_.get();
  int len = 0;
  // The control call takes a non-const pointer, so the tag is passed as a local copy.
  std::uint8_t t[tag_size];
  std::memcpy(t, tag.data(), tag_size);
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(c, nullptr, &len, aad.data(), int(aad.size())) != 1) ||
      (!ct.empty() && EVP_DecryptUpdate(c, pt.data(), &len, ct.data(), int(ct.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, int(tag_size), t) != 1)
    return fail(CryptoErrc::backend, "AES-GCM decryption failed");
  // The tag is compared only here, after the plaintext has been written to pt, so a mismatch must
  // wipe it. When decrypting in place, that also destroys the ciphertext.
  if (EVP_DecryptFinal_ex(c, pt.data() + ct.size(), &len) != 1) {
    if (!pt.empty()) std::memset(pt.data(), 0, pt.size());
    return fail(CryptoErrc::auth_failed, "AES-GCM tag mismatch");
  }
  return {};
}

// A byte that wraps to 0 carries into the one before it: an ending of 01 ff becomes 02 00.
// Stopping at index 4 leaves the first four bytes unchanged even when the whole counter wraps.
void gcm_increment_nonce(std::span<std::uint8_t, 12> n) noexcept {
  for (int i = 11; i >= 4; --i)
    if (++n[std::size_t(i)] != 0) break;
}

CryptoResult<AesCbc> AesCbc::create(ByteView key, ByteView iv, bool encrypt) {
  if (iv.size() != 16) return fail(CryptoErrc::invalid_argument, "AES-CBC IV must be 16 bytes");
  auto ctx = TRY(make(cbc_of(key.size()), key, iv.data(), encrypt ? 1 : 0));
  AesCbc a;
  a.ctx_ = std::move(ctx);
  return a;
}

Status AesCbc::apply(ByteView in, std::span<std::uint8_t> out) noexcept { return cbc_apply(ctx_, 16, in, out); }

CryptoResult<TripleDesCbc> TripleDesCbc::create(ByteView key, ByteView iv, bool encrypt) {
  // The cipher is not chosen by key length here, so the key size is checked directly; the IV is
  // one 8-byte block.
  if (key.size() != 24 || iv.size() != 8) return fail(CryptoErrc::invalid_argument, "3DES-CBC takes a 24-byte key and an 8-byte IV");
  auto ctx = TRY(make(EVP_des_ede3_cbc(), key, iv.data(), encrypt ? 1 : 0));
  TripleDesCbc t;
  t.ctx_ = std::move(ctx);
  return t;
}

Status TripleDesCbc::apply(ByteView in, std::span<std::uint8_t> out) noexcept { return cbc_apply(ctx_, 8, in, out); }

}  // namespace korvane::crypto
