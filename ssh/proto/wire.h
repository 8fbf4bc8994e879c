#pragma once
// The one bounds-checked reader and writer for SSH wire data (RFC 4251 §5).
// Every parser in this library goes through Reader; nothing indexes raw
// message bytes directly. A Reader fails sticky: after the first short read
// every later read returns an empty value and ok() stays false, so a parser
// reads all fields and checks once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::ssh::proto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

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
  // A string's bytes (view into the input).
  ByteView string();
  std::string_view text() { return as_text(string()); }
  // An mpint's two's-complement bytes; negative values are refused (SSH never
  // sends one where we read it) and make the reader fail.
  ByteView mpint();
  // n raw bytes.
  ByteView raw(std::size_t n);
  // Everything not read yet.
  ByteView rest();

  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  bool at_end() const { return ok_ && pos_ == data_.size(); }
  // True when everything was read successfully and nothing is left.
  bool done() const { return at_end(); }
  void fail() { ok_ = false; }

private:
  ByteView data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Appends to a byte vector it does not own, so the packet layer can build a
// message straight into its send buffer.
class Writer {
public:
  explicit Writer(Bytes& out) : out_(&out) {}

  Writer& u8(std::uint8_t v) {
    out_->push_back(v);
    return *this;
  }
  Writer& boolean(bool v) { return u8(v ? 1 : 0); }
  Writer& u32(std::uint32_t v);
  Writer& u64(std::uint64_t v);
  Writer& string(ByteView v);
  Writer& string(std::string_view v) { return string(as_bytes(v)); }
  Writer& string(const char* v) { return string(std::string_view(v)); }
  // mpint from an unsigned big-endian magnitude (leading zeros dropped, a zero
  // byte added when the top bit is set).
  Writer& mpint(ByteView magnitude);
  Writer& name_list(std::span<const std::string> names);
  Writer& raw(ByteView v);
  // Starts a string whose length is filled in by end_string (nested blobs).
  std::size_t begin_string();
  void end_string(std::size_t mark);

  Bytes& buffer() { return *out_; }
  std::size_t size() const { return out_->size(); }

private:
  Bytes* out_;
};

// Splits a comma-separated name-list.
std::vector<std::string_view> split_name_list(std::string_view list);
std::string join_name_list(std::span<const std::string> names);

}  // namespace korvane::ssh::proto
