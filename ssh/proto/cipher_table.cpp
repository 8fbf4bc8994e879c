/*
 * Turns negotiated algorithm names into a packet cipher for one direction. Names are matched
 * exactly against two constant tables, whose entries give the key lengths that the AES builders
 * cut from the direction's keys. A null result means an unknown name or keys the builder turned
 * down. The plaintext cipher is made separately, without keys.
 */
#include <array>

#include "ssh/proto/cipher.h"

namespace korvane::ssh::proto {
namespace {

// The 64 bytes for chacha20-poly1305 are two 32-byte ChaCha20 keys.
constexpr std::array kCiphers = {
    CipherSpec{"chacha20-poly1305@openssh.com", 64, 0, true},
    CipherSpec{"aes256-gcm@openssh.com", 32, 12, true},
    CipherSpec{"aes128-gcm@openssh.com", 16, 12, true},
    CipherSpec{"aes256-ctr", 32, 16, false},
    CipherSpec{"aes192-ctr", 24, 16, false},
    CipherSpec{"aes128-ctr", 16, 16, false},
};
constexpr std::array kMacs = {
    MacSpec{"hmac-sha2-256-etm@openssh.com", 32, true},
    MacSpec{"hmac-sha2-512-etm@openssh.com", 64, true},
    MacSpec{"hmac-sha2-256", 32, false},
    MacSpec{"hmac-sha2-512", 64, false},
};

class NoneCipher final : public PacketCipher {
public:
  std::size_t block_size() const override { return 8; }
  std::size_t mac_size() const override { return 0; }
  bool length_outside() const override { return false; }
  std::size_t length_prefix() const override { return 4; }
  void seal(std::uint32_t, std::uint8_t*, std::size_t, std::uint8_t*) override {}
  std::uint32_t peek_length(std::uint32_t, std::uint8_t* first) override { return load_be32(first); }
  bool open(std::uint32_t, std::uint8_t*, std::size_t, const std::uint8_t*) override { return true; }
};

}  // namespace

const CipherSpec* find_cipher(std::string_view name) {
  // The result points into a constant table with static lifetime, so callers may keep it.
  for (const auto& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

const MacSpec* find_mac(std::string_view name) {
  for (const auto& m : kMacs)
    if (m.name == name) return &m;
  return nullptr;
}

std::unique_ptr<PacketCipher> make_none_cipher() { return std::make_unique<NoneCipher>(); }

std::unique_ptr<PacketCipher> make_cipher(std::string_view cipher, std::string_view mac, const DirectionKeys& keys,
                                          bool encrypt) {
  const CipherSpec* c = find_cipher(cipher);
  if (!c) return nullptr;
  // This test must come before the aead one: the ChaCha entry is marked aead too and would
  // otherwise be built as AES-GCM.
  if (c->name == "chacha20-poly1305@openssh.com") return make_chacha20_poly1305(keys);
  // An AEAD cipher authenticates by itself, so mac is not looked up and may hold an unknown name.
  if (c->aead) return make_aes_gcm(keys, c->key_len, encrypt);
  const MacSpec* m = find_mac(mac);
  if (!m) return nullptr;
  return make_aes_ctr_hmac(keys, c->key_len, *m, encrypt);
}

}  // namespace korvane::ssh::proto
