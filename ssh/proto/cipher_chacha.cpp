// chacha20-poly1305@openssh.com: two ChaCha20 keys, the second encrypting the
// length with the sequence number as nonce, the first the rest from block 1;
// Poly1305 keyed from block 0 of the first over the whole ciphertext.
// ChaCha20 runs through OpenSSL (its vector code is the fastest here), whose
// 16-byte IV is the 32-bit block counter, then 96 bits of nonce: OpenSSH's
// 64-bit counter and 64-bit nonce map onto it as counter ‖ 0 ‖ seq.
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

class ChaChaPoly final : public PacketCipher {
public:
  explicit ChaChaPoly(const DirectionKeys& keys) {
    // K_2 (payload) is the first half, K_1 (length) the second.
    main_ = EVP_CIPHER_CTX_new();
    header_ = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(main_, EVP_chacha20(), nullptr, keys.key.data(), nullptr);
    EVP_EncryptInit_ex(header_, EVP_chacha20(), nullptr, keys.key.data() + 32, nullptr);
  }
  ~ChaChaPoly() override {
    EVP_CIPHER_CTX_free(main_);
    EVP_CIPHER_CTX_free(header_);
  }
  std::size_t block_size() const override { return 8; }
  std::size_t mac_size() const override { return 16; }
  bool length_outside() const override { return true; }
  std::size_t length_prefix() const override { return 4; }

  void seal(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    xor_stream(header_, seq, 0, pkt, pkt, 4);
    std::uint8_t poly_key[64] = {};
    xor_stream(main_, seq, 0, poly_key, poly_key, sizeof poly_key);
    xor_stream(main_, seq, 1, pkt + 4, pkt + 4, len - 4);
    crypto_onetimeauth_poly1305(mac, pkt, len, poly_key);
    OPENSSL_cleanse(poly_key, sizeof poly_key);
  }

  std::uint32_t peek_length(std::uint32_t seq, std::uint8_t* first) override {
    std::uint8_t plain[4];
    xor_stream(header_, seq, 0, first, plain, 4);
    return load_be32(plain);
  }

  bool open(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    std::uint8_t poly_key[64] = {};
    xor_stream(main_, seq, 0, poly_key, poly_key, sizeof poly_key);
    int bad = crypto_onetimeauth_poly1305_verify(mac, pkt, len, poly_key);
    OPENSSL_cleanse(poly_key, sizeof poly_key);
    if (bad != 0) return false;
    xor_stream(header_, seq, 0, pkt, pkt, 4);
    xor_stream(main_, seq, 1, pkt + 4, pkt + 4, len - 4);
    return true;
  }

private:
  static void xor_stream(EVP_CIPHER_CTX* ctx, std::uint32_t seq, std::uint32_t counter, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t n) {
    std::uint8_t iv[16] = {};
    iv[0] = std::uint8_t(counter);  // little-endian block counter
    store_be32(iv + 12, seq);       // nonce: 64-bit big-endian sequence number
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    int outl = 0;
    EVP_EncryptUpdate(ctx, out, &outl, in, int(n));
  }
  EVP_CIPHER_CTX* main_;
  EVP_CIPHER_CTX* header_;
};

}  // namespace

std::unique_ptr<PacketCipher> make_chacha20_poly1305(const DirectionKeys& keys) {
  if (sodium_init() < 0) return nullptr;
  return std::make_unique<ChaChaPoly>(keys);
}

}  // namespace korvane::ssh::proto
