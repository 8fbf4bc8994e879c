// aes128/256-gcm@openssh.com (RFC 5647 as OpenSSH does it): the length is
// additional data in the clear, the 12-byte nonce's invocation counter (its
// low 8 bytes) goes up by one per packet.
#include <openssl/evp.h>

#include <cstring>

#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

class AesGcm final : public PacketCipher {
public:
  AesGcm(const DirectionKeys& keys, std::size_t key_len, bool encrypt) : encrypt_(encrypt) {
    ctx_ = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* c = key_len == 32 ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
    EVP_CipherInit_ex(ctx_, c, nullptr, keys.key.data(), nullptr, encrypt ? 1 : 0);
    std::memcpy(iv_, keys.iv.data(), 12);
  }
  ~AesGcm() override {
    EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(iv_, sizeof iv_);
  }
  std::size_t block_size() const override { return 16; }
  std::size_t mac_size() const override { return 16; }
  bool length_outside() const override { return true; }
  std::size_t length_prefix() const override { return 4; }

  void seal(std::uint32_t, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    int n = 0;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv_, 1);
    EVP_CipherUpdate(ctx_, nullptr, &n, pkt, 4);
    EVP_CipherUpdate(ctx_, pkt + 4, &n, pkt + 4, int(len - 4));
    EVP_CipherFinal_ex(ctx_, pkt + len, &n);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, mac);
    bump();
  }

  std::uint32_t peek_length(std::uint32_t, std::uint8_t* first) override { return load_be32(first); }

  bool open(std::uint32_t, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    int n = 0;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv_, 0);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(mac));
    EVP_CipherUpdate(ctx_, nullptr, &n, pkt, 4);
    EVP_CipherUpdate(ctx_, pkt + 4, &n, pkt + 4, int(len - 4));
    int ok = EVP_CipherFinal_ex(ctx_, pkt + len, &n);
    bump();
    return ok == 1;
  }

private:
  void bump() {
    for (int i = 11; i >= 4; --i)
      if (++iv_[i] != 0) break;
  }
  EVP_CIPHER_CTX* ctx_;
  std::uint8_t iv_[12];
  bool encrypt_;
};

}  // namespace

std::unique_ptr<PacketCipher> make_aes_gcm(const DirectionKeys& keys, std::size_t key_len, bool encrypt) {
  return std::make_unique<AesGcm>(keys, key_len, encrypt);
}

}  // namespace korvane::ssh::proto
