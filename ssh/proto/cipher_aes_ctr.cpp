// aes128/192/256-ctr with hmac-sha2-256/512, classic (MAC over the plaintext,
// RFC 4253 §6.4) or encrypt-then-MAC (OpenSSH's -etm: length in the clear,
// MAC over the ciphertext).
#include "common/crypto/aes.h"
#include "common/crypto/ct.h"
#include "common/crypto/hash.h"
#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

// ctr_ keeps its keystream position from one packet to the next, so packets must pass through one
// object in wire order and each encrypted byte exactly once. A skipped or repeated byte garbles
// what follows.
class AesCtrHmac final : public PacketCipher {
public:
  AesCtrHmac(crypto::AesCtr ctr, crypto::Hmac mac, bool etm) : ctr_(std::move(ctr)), hmac_(std::move(mac)), etm_(etm) {}
  std::size_t block_size() const override { return 16; }
  std::size_t mac_size() const override { return hmac_.size(); }
  bool length_outside() const override { return etm_; }
  // Classic mode encrypts the length too, so a whole 16-byte block has to arrive before it can be
  // read. With etm the 4 clear bytes are enough.
  std::size_t length_prefix() const override { return etm_ ? 4 : 16; }

  void seal(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) override {
    if (etm_) {
      ctr_.apply(std::span(pkt + 4, len - 4));
      compute(seq, pkt, len, mac);
    } else {
      // apply() works in place and this MAC covers the plaintext, so it has to be computed first.
      compute(seq, pkt, len, mac);
      ctr_.apply(std::span(pkt, len));
    }
  }

  std::uint32_t peek_length(std::uint32_t, std::uint8_t* first) override {
    // Decrypts the first block in place: call it once per packet, before open(), which carries on
    // at byte 16.
    if (!etm_) ctr_.apply(std::span(first, 16));
    return load_be32(first);
  }

  bool open(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) override {
    std::uint8_t want[crypto::max_digest_size];
    const std::size_t n = mac_size();
    if (etm_) {
      compute(seq, pkt, len, want);
      if (!crypto::ct_eq(ByteView(want, n), ByteView(mac, n))) return false;
      ctr_.apply(std::span(pkt + 4, len - 4));
      return true;
    }
    // peek_length() has already decrypted the first block, so of a 48-byte packet 32 bytes are
    // left here, and of a 16-byte one none.
    if (len > 16) ctr_.apply(std::span(pkt + 16, len - 16));
    compute(seq, pkt, len, want);
    return crypto::ct_eq(ByteView(want, n), ByteView(mac, n));
  }

private:
  void compute(std::uint32_t seq, const std::uint8_t* pkt, std::size_t len, std::uint8_t* out) {
    // The sequence number is hashed as four big-endian bytes ahead of the packet but is not part
    // of pkt, so both ends must count packets alike.
    std::uint8_t sq[4];
    store_be32(sq, seq);
    hmac_.update(ByteView(sq, 4));
    hmac_.update(ByteView(pkt, len));
    hmac_.final(std::span(out, hmac_.size()));
  }
  crypto::AesCtr ctr_;
  crypto::Hmac hmac_;
  bool etm_;
};

}  // namespace

std::unique_ptr<PacketCipher> make_aes_ctr_hmac(const DirectionKeys& keys, std::size_t key_len, const MacSpec& mac,
                                                bool) {
  if (keys.key.size() < key_len || keys.iv.size() < 16 || keys.mac_key.size() < mac.key_len) return nullptr;
  auto ctr = crypto::AesCtr::create(keys.key.span().first(key_len), keys.iv.span().first(16));
  if (!ctr) return nullptr;
  // hmac-sha2-256 keys are 32 bytes, -512 keys 64: the key length names the hash.
  auto alg = mac.key_len == 64 ? crypto::HashAlg::sha512 : crypto::HashAlg::sha256;
  crypto::Hmac h(alg, keys.mac_key.span().first(mac.key_len));
  return std::make_unique<AesCtrHmac>(std::move(*ctr), std::move(h), mac.etm);
}

}  // namespace korvane::ssh::proto
