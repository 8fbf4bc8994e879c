#pragma once
// SSH wire encoding (RFC 4251 section 5): the reader refuses strings over
// max_string bytes and non-canonical mpints, so decode then encode gives the
// same bytes back.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "keys/error.h"

namespace korvane::keys {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t max_string = 1048575;

inline ByteView as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class WireReader {
public:
  explicit WireReader(ByteView data) : data_(data) {}
  KeysResult<std::uint8_t> u8();
  KeysResult<std::uint32_t> u32();
  KeysResult<std::uint64_t> u64();
  KeysResult<ByteView> string();
  KeysResult<std::string_view> text() {
    auto s = string();
    if (!s) return std::unexpected(s.error());
    return as_text(*s);
  }
  // A non-negative mpint as its big-endian magnitude without leading zeros;
  // negative values and superfluous zero bytes are refused.
  KeysResult<ByteView> mpint();
  KeysResult<ByteView> raw(std::size_t n);
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }
  ByteView rest() const noexcept { return data_.subspan(pos_); }
  bool done() const noexcept { return pos_ == data_.size(); }
  KeysStatus expect_done() const;

private:
  ByteView data_;
  std::size_t pos_ = 0;
};

class WireWriter {
public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void string(ByteView b);
  void string(std::string_view s) { string(as_bytes(s)); }
  // Big-endian unsigned magnitude; leading zeros are dropped, a zero byte is
  // added when the top bit is set.
  void mpint(ByteView be);
  void raw(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  ByteView bytes() const noexcept { return {out_.data(), out_.size()}; }
  std::size_t size() const noexcept { return out_.size(); }
  Bytes take() { Bytes b(out_.begin(), out_.end()); clear(); return b; }
  SecretBytes take_secret() { SecretBytes b(bytes()); clear(); return b; }
  void clear() noexcept { secure_zero(out_.data(), out_.size()); out_.clear(); }

private:
  // Zeroing storage: the same writer builds private key sections.
  std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>> out_;
};

}  // namespace korvane::keys
