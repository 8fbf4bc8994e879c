// chacha20-poly1305@openssh.com: two ChaCha20 keys, the second encrypting the
// length with the sequence number as nonce, the first the rest from block 1;
// Poly1305 keyed from block 0 of the first over the whole ciphertext.
#include "common/crypto/chacha.h"
#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

class ChaChaPoly final : public PacketCipher {
public:
  explicit ChaChaPoly(crypto::ChachaPolyOpenSsh c) : c_(std::move(c)) {}
  std::size_t block_size() const override { return 8; }
  std::size_t mac_size() const override { return crypto::ChachaPolyOpenSsh::tag_size; }
  bool length_outside() const override { return true; }
  std::size_t length_prefix() const override { return 4; }

  void seal(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    // Sizes are the encoder's own and always valid.
    (void)c_.seal(seq, ByteView(pkt, len), std::span(pkt, len), std::span(mac, mac_size()));
  }

  std::uint32_t peek_length(std::uint32_t seq, std::uint8_t* first) override {
    std::uint8_t plain[4];
    c_.crypt_length(seq, first, plain);
    return load_be32(plain);
  }

  bool open(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    return c_.open(seq, ByteView(pkt, len), ByteView(mac, mac_size()), std::span(pkt, len)).has_value();
  }

private:
  crypto::ChachaPolyOpenSsh c_;
};

}  // namespace

std::unique_ptr<PacketCipher> make_chacha20_poly1305(const DirectionKeys& keys) {
  auto c = crypto::ChachaPolyOpenSsh::create(keys.key.span());
  if (!c) return nullptr;
  return std::make_unique<ChaChaPoly>(std::move(*c));
}

}  // namespace korvane::ssh::proto
