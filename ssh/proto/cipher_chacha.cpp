// chacha20-poly1305@openssh.com: two ChaCha20 keys, the second encrypting the
// length with the sequence number as nonce, the first the rest from block 1;
// Poly1305 keyed from block 0 of the first over the whole ciphertext.
#include <sodium.h>

#include <cstring>

#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

class ChaChaPoly final : public PacketCipher {
public:
  explicit ChaChaPoly(const DirectionKeys& keys) {
    // K_2 (payload) is the first half, K_1 (length) the second.
    std::memcpy(main_, keys.key.data(), 32);
    std::memcpy(header_, keys.key.data() + 32, 32);
  }
  ~ChaChaPoly() override {
    sodium_memzero(main_, sizeof main_);
    sodium_memzero(header_, sizeof header_);
  }
  std::size_t block_size() const override { return 8; }
  std::size_t mac_size() const override { return 16; }
  bool length_outside() const override { return true; }
  std::size_t length_prefix() const override { return 4; }

  void seal(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    std::uint8_t nonce[8];
    make_nonce(seq, nonce);
    crypto_stream_chacha20_xor(pkt, pkt, 4, nonce, header_);
    crypto_stream_chacha20_xor_ic(pkt + 4, pkt + 4, len - 4, nonce, 1, main_);
    std::uint8_t poly_key[32];
    crypto_stream_chacha20(poly_key, sizeof poly_key, nonce, main_);
    crypto_onetimeauth_poly1305(mac, pkt, len, poly_key);
    sodium_memzero(poly_key, sizeof poly_key);
  }

  std::uint32_t peek_length(std::uint32_t seq, std::uint8_t* first) override {
    std::uint8_t nonce[8];
    make_nonce(seq, nonce);
    std::uint8_t plain[4];
    crypto_stream_chacha20_xor(plain, first, 4, nonce, header_);
    return load_be32(plain);
  }

  bool open(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    std::uint8_t nonce[8];
    make_nonce(seq, nonce);
    std::uint8_t poly_key[32];
    crypto_stream_chacha20(poly_key, sizeof poly_key, nonce, main_);
    int bad = crypto_onetimeauth_poly1305_verify(mac, pkt, len, poly_key);
    sodium_memzero(poly_key, sizeof poly_key);
    if (bad != 0) return false;
    crypto_stream_chacha20_xor(pkt, pkt, 4, nonce, header_);
    crypto_stream_chacha20_xor_ic(pkt + 4, pkt + 4, len - 4, nonce, 1, main_);
    return true;
  }

private:
  static void make_nonce(std::uint32_t seq, std::uint8_t* nonce) {
    std::memset(nonce, 0, 4);
    store_be32(nonce + 4, seq);
  }
  std::uint8_t main_[32];
  std::uint8_t header_[32];
};

}  // namespace

std::unique_ptr<PacketCipher> make_chacha20_poly1305(const DirectionKeys& keys) {
  if (sodium_init() < 0) return nullptr;
  return std::make_unique<ChaChaPoly>(keys);
}

}  // namespace korvane::ssh::proto
