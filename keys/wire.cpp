/*
 * Reads and writes SSH wire values in big-endian order. The reader moves one position over the
 * input and checks what is left before each step; string() builds on u32() and raw(), and mpint()
 * on string(). Views it returns point into the input, which must outlive them.
 */
#include "keys/wire.h"

namespace korvane::keys {

namespace {
std::unexpected<KeysError> truncated() { return keys_fail(KeysErrc::invalid_encoding, "truncated SSH encoding"); }
}  // namespace

KeysResult<std::uint8_t> WireReader::u8() {
  if (remaining() < 1) return truncated();
  return data_[pos_++];
}

KeysResult<std::uint32_t> WireReader::u32() {
  if (remaining() < 4) return truncated();
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
  return v;
}

KeysResult<std::uint64_t> WireReader::u64() {
  if (remaining() < 8) return truncated();
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
  return v;
}

KeysResult<ByteView> WireReader::raw(std::size_t n) {
  if (remaining() < n) return truncated();
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

KeysResult<ByteView> WireReader::string() {
  auto n = u32();
  if (!n) return std::unexpected(n.error());
  // Tested before raw(), so an oversized length gives too_long even when the bytes are absent. The
  // four length bytes are consumed by then.
  if (*n > max_string) return keys_fail(KeysErrc::too_long, "SSH string too long");
  return raw(*n);
}

KeysResult<ByteView> WireReader::mpint() {
  auto s = string();
  if (!s) return s;
  if (!s->empty()) {
    if ((*s)[0] & 0x80) return keys_fail(KeysErrc::invalid_encoding, "negative mpint");
    // A leading zero is allowed only to keep the number positive: 00 80 gives 80, while 00 7F and
    // a lone 00 are refused. Zero itself is the empty string.
    if ((*s)[0] == 0) {
      if (s->size() == 1 || !((*s)[1] & 0x80)) return keys_fail(KeysErrc::invalid_encoding, "non-canonical mpint");
      return s->subspan(1);
    }
  }
  return s;
}

KeysStatus WireReader::expect_done() const {
  if (!done()) return keys_fail(KeysErrc::trailing_bytes, "bytes left over after the value");
  return {};
}

void WireWriter::u32(std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void WireWriter::u64(std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void WireWriter::string(ByteView b) {
  u32(static_cast<std::uint32_t>(b.size()));
  raw(b);
}

void WireWriter::mpint(ByteView be) {
  while (!be.empty() && be[0] == 0) be = be.subspan(1);
  // For 00 80 01 the loop leaves 80 01, and the pad makes it 00 80 01 with length 3. An all-zero
  // input ends up as length 0.
  bool pad = !be.empty() && (be[0] & 0x80);
  u32(static_cast<std::uint32_t>(be.size() + (pad ? 1 : 0)));
  if (pad) out_.push_back(0);
  raw(be);
}

}  // namespace korvane::keys
