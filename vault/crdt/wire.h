#pragma once
// Byte reader and writer of the document encoding: LEB128 varints, little-endian
// fixed-width numbers, length-prefixed strings. The reader never reads past the
// end; a failed read sets the error flag and yields zeros.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::vault::crdt::detail {

class Writer {
 public:
  std::vector<std::uint8_t> out;
  void byte(std::uint8_t b) { out.push_back(b); }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(v) | 0x80);
      v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void zigzag(std::int64_t v) {
    varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void raw(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
  void str(std::string_view s) {
    varint(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const noexcept { return ok_; }
  bool at_end() const noexcept { return pos_ == in_.size(); }
  std::size_t remaining() const noexcept { return in_.size() - pos_; }
  void fail() noexcept { ok_ = false; }

  std::uint8_t byte() {
    if (!ok_ || pos_ >= in_.size()) return fail(), 0;
    return in_[pos_++];
  }
  std::uint64_t varint() {
    if (ok_ && pos_ < in_.size() && in_[pos_] < 0x80) return in_[pos_++];  // one byte: the common case
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = byte();
      if (!ok_) return 0;
      if (shift == 63 && b > 1) return fail(), 0;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        if (b == 0 && shift != 0) return fail(), 0;  // one encoding per number
        return v;
      }
    }
    return fail(), 0;
  }
  std::int64_t zigzag() {
    std::uint64_t v = varint();
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }
  std::uint64_t u64() {
    if (!ok_ || remaining() < 8) return fail(), 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
  }
  // A count of items that each take at least one byte: refuses counts larger
  // than what is left, so a forged count cannot make us allocate.
  std::size_t count() {
    std::uint64_t n = varint();
    if (n > remaining()) return fail(), 0;
    return static_cast<std::size_t>(n);
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!ok_ || n > remaining()) return fail(), std::span<const std::uint8_t>{};
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::string_view str() {
    auto n = varint();
    if (n > remaining()) return fail(), std::string_view{};
    auto b = bytes(static_cast<std::size_t>(n));
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// UTF-8: strict validation (no overlongs, no surrogates, at most U+10FFFF).
bool utf8_valid(std::string_view s) noexcept;
bool utf8_decode(std::string_view s, std::u32string& out);
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view s);
std::size_t utf8_count(std::string_view valid) noexcept;
// `n` code points from code point `from` of valid UTF-8.
std::string utf8_slice(std::string_view valid, std::size_t from, std::size_t n);

}  // namespace korvane::vault::crdt::detail
