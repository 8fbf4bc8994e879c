#pragma once
// Binary packet framing (RFC 4253 §6) over a PacketCipher, working in
// caller-owned buffers: the encoder appends sealed packets to the send
// buffer, the decoder opens packets in place in the receive buffer and hands
// out a view of the payload. Neither allocates per packet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ssh/proto/cipher.h"
#include "ssh/proto/error.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

// Largest packet_length accepted from the peer.
inline constexpr std::uint32_t kMaxPacketLength = 256 * 1024;

class PacketEncoder {
public:
  PacketEncoder();
  // Reserves the packet header in `out`; the payload is appended after it
  // (for example through a Writer on `out`). Returns the mark for finish().
  std::size_t begin(Bytes& out);
  // Pads, seals and counts the packet started at `mark`.
  void finish(Bytes& out, std::size_t mark);
  // Appends one whole packet with the given payload.
  void encode(Bytes& out, ByteView payload);

  void set_cipher(std::unique_ptr<PacketCipher> c) { cipher_ = std::move(c); }
  std::uint32_t seq() const { return seq_; }
  void reset_seq() { seq_ = 0; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t packets() const { return packets_; }
  void reset_counters() { bytes_ = 0; packets_ = 0; }

private:
  std::unique_ptr<PacketCipher> cipher_;
  std::uint32_t seq_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t packets_ = 0;
};

class PacketDecoder {
public:
  enum class [[nodiscard]] Status { NeedMore, Packet, Error };
  // What was wrong with a packet that gave Status::Error.
  enum class Fault : std::uint8_t { None, BadLength, TooLarge, BadMac, BadPadding };
  PacketDecoder();
  // Looks at the received bytes `avail` (which start at a packet boundary).
  // On Packet, `payload` views the opened payload inside `avail` and
  // `consumed` is the packet's size; it stays valid until the bytes move.
  Status next(std::span<std::uint8_t> avail, std::size_t& consumed, ByteView& payload);
  // Bytes the current packet needs in total (valid after NeedMore).
  std::size_t needed() const { return needed_; }
  Fault fault() const { return fault_; }
  // The fault as the transport's error, with the disconnect reason it calls for.
  Error error() const;

  void set_cipher(std::unique_ptr<PacketCipher> c) {
    cipher_ = std::move(c);
    peeked_ = false;
  }
  std::uint32_t seq() const { return seq_; }
  void reset_seq() { seq_ = 0; }
  std::uint64_t bytes() const { return bytes_; }
  void reset_counters() { bytes_ = 0; }

private:
  std::unique_ptr<PacketCipher> cipher_;
  std::uint32_t seq_ = 0;
  std::uint64_t bytes_ = 0;
  bool peeked_ = false;
  std::uint32_t length_ = 0;
  std::size_t needed_ = 0;
  Fault fault_ = Fault::None;
};

}  // namespace korvane::ssh::proto
