#pragma once
// One direction of packet protection: encryption plus integrity. Works in
// place on the packet bytes (packet_length || padding_length || payload ||
// padding), so the packet path never copies or allocates per packet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

class PacketCipher {
public:
  virtual ~PacketCipher() = default;
  // Padding granularity.
  virtual std::size_t block_size() const = 0;
  // Bytes of tag/MAC after the packet.
  virtual std::size_t mac_size() const = 0;
  // True when packet_length is outside the padding alignment (AEAD, EtM,
  // chacha20-poly1305): the length field is authenticated but not part of
  // the encrypted blocks.
  virtual bool length_outside() const = 0;
  // Bytes the receiver needs before it can learn the packet length.
  virtual std::size_t length_prefix() const = 0;

  // Sender: protects `len` bytes at pkt (starting with packet_length) and
  // writes mac_size() bytes at mac.
  virtual void seal(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, std::uint8_t* mac) = 0;
  // Receiver: the packet_length from the first length_prefix() bytes; may
  // decrypt those bytes in place (classic CTR + MAC).
  virtual std::uint32_t peek_length(std::uint32_t seq, std::uint8_t* first) = 0;
  // Receiver: verifies and decrypts the whole packet in place (len = 4 +
  // packet_length); false on a bad MAC or tag.
  virtual bool open(std::uint32_t seq, std::uint8_t* pkt, std::size_t len, const std::uint8_t* mac) = 0;
};

// Key sizes a cipher/MAC pair needs from key derivation.
struct CipherSpec {
  std::string_view name;
  std::size_t key_len = 0;
  std::size_t iv_len = 0;
  bool aead = false;  // no separate MAC
};
struct MacSpec {
  std::string_view name;
  std::size_t key_len = 0;
  bool etm = false;
};

const CipherSpec* find_cipher(std::string_view name);
const MacSpec* find_mac(std::string_view name);

struct DirectionKeys {
  SecretBytes iv;
  SecretBytes key;
  SecretBytes mac_key;
};

// Builds the cipher for one direction; mac is ignored for AEAD ciphers.
std::unique_ptr<PacketCipher> make_cipher(std::string_view cipher, std::string_view mac, const DirectionKeys& keys,
                                          bool encrypt);
std::unique_ptr<PacketCipher> make_none_cipher();

// Families, one file each.
std::unique_ptr<PacketCipher> make_chacha20_poly1305(const DirectionKeys& keys);
std::unique_ptr<PacketCipher> make_aes_gcm(const DirectionKeys& keys, std::size_t key_len, bool encrypt);
std::unique_ptr<PacketCipher> make_aes_ctr_hmac(const DirectionKeys& keys, std::size_t key_len, const MacSpec& mac,
                                                bool encrypt);

}  // namespace korvane::ssh::proto
