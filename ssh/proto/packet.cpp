#include "ssh/proto/packet.h"

#include "common/crypto/random.h"

namespace korvane::ssh::proto {

PacketEncoder::PacketEncoder() : cipher_(make_none_cipher()) {}

std::size_t PacketEncoder::begin(Bytes& out) {
  std::size_t mark = out.size();
  out.resize(mark + 5);
  return mark;
}

void PacketEncoder::finish(Bytes& out, std::size_t mark) {
  std::size_t payload = out.size() - mark - 5;
  std::size_t bs = cipher_->block_size();
  if (bs < 8) bs = 8;
  std::size_t aligned = 1 + payload + (cipher_->length_outside() ? 0 : 4);
  std::size_t pad = bs - (aligned % bs);
  if (pad < 4) pad += bs;
  std::size_t packet_length = 1 + payload + pad;
  std::size_t mac = cipher_->mac_size();
  out.resize(mark + 4 + packet_length + mac);
  std::uint8_t* p = out.data() + mark;
  store_be32(p, std::uint32_t(packet_length));
  p[4] = std::uint8_t(pad);
  crypto::random_fill(std::span(p + 5 + payload, pad));
  cipher_->seal(seq_, p, 4 + packet_length, p + 4 + packet_length);
  ++seq_;
  ++packets_;
  bytes_ += 4 + packet_length + mac;
}

void PacketEncoder::encode(Bytes& out, ByteView payload) {
  std::size_t mark = begin(out);
  out.insert(out.end(), payload.begin(), payload.end());
  finish(out, mark);
}

PacketDecoder::PacketDecoder() : cipher_(make_none_cipher()) {}

Error PacketDecoder::error() const {
  switch (fault_) {
    case Fault::BadMac: return {ErrorKind::Protocol, kDisconnectMacError, "message authentication failed"};
    case Fault::TooLarge: return {ErrorKind::Protocol, kDisconnectProtocolError, "packet too large"};
    case Fault::BadLength: return {ErrorKind::Protocol, kDisconnectProtocolError, "bad packet length"};
    case Fault::BadPadding: return {ErrorKind::Protocol, kDisconnectProtocolError, "bad padding length"};
    case Fault::None: break;
  }
  return {ErrorKind::Other, 0, "no packet error"};
}

PacketDecoder::Status PacketDecoder::next(std::span<std::uint8_t> avail, std::size_t& consumed, ByteView& payload) {
  consumed = 0;
  std::size_t prefix = cipher_->length_prefix();
  if (!peeked_) {
    if (avail.size() < prefix) {
      needed_ = prefix;
      return Status::NeedMore;
    }
    length_ = cipher_->peek_length(seq_, avail.data());
    peeked_ = true;
    std::size_t bs = cipher_->block_size();
    if (bs < 8) bs = 8;
    std::size_t aligned = length_ + (cipher_->length_outside() ? 0 : 4);
    if (length_ < 5 || length_ > kMaxPacketLength || aligned % bs != 0 || 4 + std::size_t(length_) < prefix) {
      fault_ = length_ > kMaxPacketLength ? Fault::TooLarge : Fault::BadLength;
      return Status::Error;
    }
    needed_ = 4 + std::size_t(length_) + cipher_->mac_size();
  }
  if (avail.size() < needed_) return Status::NeedMore;
  std::uint8_t* p = avail.data();
  if (!cipher_->open(seq_, p, 4 + length_, p + 4 + length_)) {
    fault_ = Fault::BadMac;
    return Status::Error;
  }
  std::size_t pad = p[4];
  if (pad < 4 || pad + 1 >= length_) {
    fault_ = Fault::BadPadding;
    return Status::Error;
  }
  payload = ByteView(p + 5, length_ - 1 - pad);
  consumed = needed_;
  peeked_ = false;
  ++seq_;
  bytes_ += needed_;
  return Status::Packet;
}

}  // namespace korvane::ssh::proto
