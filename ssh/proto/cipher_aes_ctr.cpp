// aes128/192/256-ctr with hmac-sha2-256/512, classic (MAC over the plaintext,
// RFC 4253 §6.4) or encrypt-then-MAC (OpenSSH's -etm: length in the clear,
// MAC over the ciphertext).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "ssh/proto/cipher.h"
#include "ssh/proto/hmac_sha2.h"

namespace korvane::ssh::proto {
namespace {

class AesCtrHmac final : public PacketCipher {
public:
  AesCtrHmac(const DirectionKeys& keys, std::size_t key_len, const MacSpec& mac) : etm_(mac.etm) {
    ctx_ = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* c = key_len == 32 ? EVP_aes_256_ctr() : key_len == 24 ? EVP_aes_192_ctr() : EVP_aes_128_ctr();
    // CTR is symmetric: always "encrypt" mode.
    EVP_CipherInit_ex(ctx_, c, nullptr, keys.key.data(), keys.iv.data(), 1);
    mac_len_ = mac.key_len;  // hmac-sha2-256 → 32, -512 → 64
    hmac_ = std::make_unique<HmacSha2>(keys.mac_key.data(), mac.key_len, mac_len_);
  }
  ~AesCtrHmac() override {
    EVP_CIPHER_CTX_free(ctx_);
  }
  std::size_t block_size() const override { return 16; }
  std::size_t mac_size() const override { return mac_len_; }
  bool length_outside() const override { return etm_; }
  std::size_t length_prefix() const override { return etm_ ? 4 : 16; }

  void seal(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    int n = 0;
    if (etm_) {
      EVP_CipherUpdate(ctx_, pkt + 4, &n, pkt + 4, int(len - 4));
      compute(seq, pkt, len, mac);
    } else {
      compute(seq, pkt, len, mac);
      EVP_CipherUpdate(ctx_, pkt, &n, pkt, int(len));
    }
  }

  std::uint32_t peek_length(std::uint32_t, std::uint8_t* first) override {
    if (etm_) return load_be32(first);
    int n = 0;
    EVP_CipherUpdate(ctx_, first, &n, first, 16);
    return load_be32(first);
  }

  bool open(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    std::uint8_t want[64];
    int n = 0;
    if (etm_) {
      compute(seq, pkt, len, want);
      if (CRYPTO_memcmp(want, mac, mac_len_) != 0) return false;
      EVP_CipherUpdate(ctx_, pkt + 4, &n, pkt + 4, int(len - 4));
      return true;
    }
    if (len > 16) EVP_CipherUpdate(ctx_, pkt + 16, &n, pkt + 16, int(len - 16));
    compute(seq, pkt, len, want);
    return CRYPTO_memcmp(want, mac, mac_len_) == 0;
  }

private:
  void compute(std::uint32_t seq, const std::uint8_t* pkt, std::size_t len, std::uint8_t* out) {
    std::uint8_t sq[4];
    store_be32(sq, seq);
    hmac_->compute(sq, 4, pkt, len, out);
  }
  EVP_CIPHER_CTX* ctx_;
  std::unique_ptr<HmacSha2> hmac_;
  std::size_t mac_len_;
  bool etm_;
};

}  // namespace

std::unique_ptr<PacketCipher> make_aes_ctr_hmac(const DirectionKeys& keys, std::size_t key_len, const MacSpec& mac,
                                                bool) {
  return std::make_unique<AesCtrHmac>(keys, key_len, mac);
}

}  // namespace korvane::ssh::proto
