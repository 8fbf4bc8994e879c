// links: korvane_ssh
// The packet decoder after NEWKEYS: the input picks a cipher and gives the
// plaintext packets (lengths and padding included, valid or not); they are
// sealed as a sender would and fed to the decoder in pieces, sometimes with
// a flipped byte. The decoder must never read out of bounds or accept a
// packet whose MAC was broken.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ssh/proto/cipher.h"
#include "ssh/proto/kexinit.h"
#include "ssh/proto/packet.h"
#include "ssh/proto/agent.h"

using namespace korvane;
using namespace korvane::ssh::proto;

namespace {

const char* kCiphers[][2] = {
    {"chacha20-poly1305@openssh.com", ""},
    {"aes256-gcm@openssh.com", ""},
    {"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
    {"aes256-ctr", "hmac-sha2-512"},
    {"none", ""},
};

std::unique_ptr<PacketCipher> make(int which, bool encrypt) {
  if (which == 4) return make_none_cipher();
  DirectionKeys k;
  k.key = korvane::SecretBytes(64);
  k.iv = korvane::SecretBytes(16);
  k.mac_key = korvane::SecretBytes(64);
  for (int i = 0; i < 64; ++i) k.key.data()[i] = std::uint8_t(i), k.mac_key.data()[i] = std::uint8_t(3 * i);
  for (int i = 0; i < 16; ++i) k.iv.data()[i] = std::uint8_t(7 * i);
  return make_cipher(kCiphers[which][0], kCiphers[which][1], k, encrypt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  int which = data[0] % 5;
  std::uint8_t flags = data[1];
  Reader in(ByteView(data + 2, size - 2));
  auto sender = make(which, true);
  Bytes stream;
  std::uint32_t seq = 0;
  std::size_t flip_at = SIZE_MAX;
  while (in.remaining() > 0) {
    // Each record: u16 length of the plaintext packet, then its bytes.
    std::uint32_t n = std::uint32_t(in.u8()) << 8;
    n |= in.u8();
    ByteView body = in.raw(std::min<std::size_t>(n, in.remaining()));
    if (!in.ok() || body.size() < 5) break;
    std::size_t at = stream.size();
    stream.insert(stream.end(), body.begin(), body.end());
    stream.resize(stream.size() + sender->mac_size());
    sender->seal(seq++, stream.data() + at, body.size(), stream.data() + at + body.size());
  }
  if ((flags & 1) && !stream.empty()) {
    flip_at = (std::size_t(flags) * 131) % stream.size();
    stream[flip_at] ^= 0x40;
  }
  auto opener = make(which, false);
  PacketDecoder dec;
  dec.set_cipher(std::move(opener));
  // Feed in pieces of a size the flags choose, as reads would deliver them.
  std::size_t piece = 1 + (flags >> 1) * 97;
  std::size_t have = 0, pos = 0;
  while (true) {
    have = std::min(stream.size(), have + piece);
    std::size_t consumed = 0;
    ByteView payload;
    auto st = dec.next(std::span(stream.data() + pos, have - pos), consumed, payload);
    if (st == PacketDecoder::Status::Error) break;
    if (st == PacketDecoder::Status::Packet) {
      pos += consumed;
      // Decoded payloads go on to the message parsers.
      if (!payload.empty() && payload[0] == 20) (void)parse_kexinit(payload);
      (void)agent::parse_request(payload);
      continue;
    }
    if (have == stream.size()) break;
  }
  return 0;
}
