#pragma once
// The bounds-checked reader and writer for SSH wire data (RFC 4251 §5): the
// fields of messages, keys, agent and SFTP packets go through it. Below it the
// packet framing reads its length and padding bytes itself, and a handler may
// look at a message's type byte before it reads the rest here.
//
// A Reader fails sticky: after the first bad read every later read returns an
// empty value and ok() stays false, so a parser reads all fields and checks
// once. error() tells why it failed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace korvane::wire {

// The longest string (or mpint) a reader accepts; no SSH message, key,
// certificate or agent frame needs more.
inline constexpr std::size_t max_string = 1048575;

enum class WireErrc : std::uint8_t {
  none,
  short_read,  // the input ends inside a field
  too_long,    // a string over max_string
  bad_mpint,   // a negative mpint or one with a superfluous zero byte
};

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

class Reader {
public:
  Reader() = default;
  explicit Reader(ByteView data) : data_(data) {}

  std::uint8_t u8();
  bool boolean() { return u8() != 0; }
  std::uint32_t u32();
  std::uint64_t u64();
  // A string's bytes (a view into the input).
  ByteView string();
  std::string_view text() { return as_text(string()); }
  // A non-negative mpint as its big-endian magnitude without leading zeros
  // (empty for zero); negative values and superfluous zero bytes fail.
  ByteView mpint();
  // n raw bytes.
  ByteView raw(std::size_t n);
  // Everything not read yet.
  ByteView rest();

  bool ok() const { return error_ == WireErrc::none; }
  WireErrc error() const { return error_; }
  std::size_t remaining() const { return ok() ? data_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }
  // True when everything was read successfully and nothing is left.
  bool done() const { return ok() && pos_ == data_.size(); }
  bool at_end() const { return done(); }
  // Marks the input as short (a parser that found a field it cannot use).
  void fail() { fail(WireErrc::short_read); }

private:
  void fail(WireErrc e) {
    if (ok()) error_ = e;
  }
  ByteView data_;
  std::size_t pos_ = 0;
  WireErrc error_ = WireErrc::none;
};

// Appends to a byte buffer it does not own, so the packet layer can build a
// message straight into its send buffer. Buffer is any vector of bytes (the
// keys library writes private sections into a zeroing one).
template <class Buffer>
class BasicWriter {
public:
  explicit BasicWriter(Buffer& out) : out_(&out) {}

  BasicWriter& u8(std::uint8_t v) {
    out_->push_back(v);
    return *this;
  }
  BasicWriter& boolean(bool v) { return u8(v ? 1 : 0); }
  BasicWriter& u32(std::uint32_t v) {
    std::size_t at = out_->size();
    out_->resize(at + 4);
    store_be32(out_->data() + at, v);
    return *this;
  }
  BasicWriter& u64(std::uint64_t v) {
    u32(std::uint32_t(v >> 32));
    return u32(std::uint32_t(v));
  }
  BasicWriter& raw(ByteView v) {
    out_->insert(out_->end(), v.begin(), v.end());
    return *this;
  }
  BasicWriter& string(ByteView v) {
    u32(std::uint32_t(v.size()));
    return raw(v);
  }
  BasicWriter& string(std::string_view v) { return string(as_bytes(v)); }
  BasicWriter& string(const char* v) { return string(std::string_view(v)); }
  // mpint from an unsigned big-endian magnitude (leading zeros dropped, a zero
  // byte added when the top bit is set).
  BasicWriter& mpint(ByteView m) {
    while (!m.empty() && m[0] == 0) m = m.subspan(1);
    bool pad = !m.empty() && (m[0] & 0x80);
    u32(std::uint32_t(m.size() + (pad ? 1 : 0)));
    if (pad) u8(0);
    return raw(m);
  }
  BasicWriter& name_list(std::span<const std::string> names);
  // Starts a string whose length is filled in by end_string (nested blobs).
  std::size_t begin_string() {
    std::size_t mark = out_->size();
    u32(0);
    return mark;
  }
  void end_string(std::size_t mark) { store_be32(out_->data() + mark, std::uint32_t(out_->size() - mark - 4)); }

  Buffer& buffer() { return *out_; }
  std::size_t size() const { return out_->size(); }

private:
  Buffer* out_;
};

using Writer = BasicWriter<Bytes>;

// Splits a comma-separated name-list.
std::vector<std::string_view> split_name_list(std::string_view list);
std::string join_name_list(std::span<const std::string> names);

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::name_list(std::span<const std::string> names) {
  return string(join_name_list(names));
}

}  // namespace korvane::wire
