// aes128/256-gcm@openssh.com (RFC 5647 as OpenSSH does it): the length is
// additional data in the clear, the 12-byte nonce's invocation counter (its
// low 8 bytes) goes up by one per packet.
#include <array>
#include <cstring>

#include "common/crypto/aes.h"
#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

class AesGcm final : public PacketCipher {
public:
  AesGcm(crypto::AesGcm g, ByteView iv) : g_(std::move(g)) { std::memcpy(nonce_.data(), iv.data(), nonce_.size()); }
  ~AesGcm() override { secure_zero(nonce_.data(), nonce_.size()); }
  std::size_t block_size() const override { return 16; }
  std::size_t mac_size() const override { return crypto::AesGcm::tag_size; }
  bool length_outside() const override { return true; }
  std::size_t length_prefix() const override { return 4; }

  void seal(std::uint32_t, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    // Sizes are the encoder's own and always valid.
    (void)g_.seal(nonce_, ByteView(pkt, 4), ByteView(pkt + 4, len - 4), std::span(pkt + 4, len - 4),
                  std::span(mac, mac_size()));
    crypto::gcm_increment_nonce(nonce_);
  }

  std::uint32_t peek_length(std::uint32_t, std::uint8_t* first) override { return load_be32(first); }

  bool open(std::uint32_t, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    bool ok = g_.open(nonce_, ByteView(pkt, 4), ByteView(pkt + 4, len - 4), ByteView(mac, mac_size()),
                      std::span(pkt + 4, len - 4))
                  .has_value();
    crypto::gcm_increment_nonce(nonce_);
    return ok;
  }

private:
  crypto::AesGcm g_;
  std::array<std::uint8_t, crypto::AesGcm::nonce_size> nonce_{};
};

}  // namespace

std::unique_ptr<PacketCipher> make_aes_gcm(const DirectionKeys& keys, std::size_t key_len, bool) {
  if (keys.key.size() < key_len || keys.iv.size() < crypto::AesGcm::nonce_size) return nullptr;
  auto g = crypto::AesGcm::create(keys.key.span().first(key_len));
  if (!g) return nullptr;
  return std::make_unique<AesGcm>(std::move(*g), keys.iv.span());
}

}  // namespace korvane::ssh::proto
