/*
 * Decodes and encodes big-endian SSH fields, with strings and mpints built from the integer and
 * raw-byte steps. Reads return views into the input, which must outlive them, and move the
 * position only on success. Writes append to the caller's vector, and nested strings get their
 * length patched in afterwards.
 */
#include "ssh/proto/wire.h"

#include <cstring>

namespace korvane::ssh::proto {

std::uint8_t Reader::u8() {
  // pos_ never passes the size, so the subtraction cannot wrap; comparing pos_ + n instead could
  // overflow for a huge n.
  if (!ok_ || data_.size() - pos_ < 1) {
    ok_ = false;
    return 0;
  }
  return data_[pos_++];
}

std::uint32_t Reader::u32() {
  if (!ok_ || data_.size() - pos_ < 4) {
    ok_ = false;
    return 0;
  }
  std::uint32_t v = load_be32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

std::uint64_t Reader::u64() {
  std::uint64_t hi = u32();
  std::uint64_t lo = u32();
  return ok_ ? (hi << 32) | lo : 0;
}

ByteView Reader::raw(std::size_t n) {
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return {};
  }
  ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

ByteView Reader::string() {
  std::uint32_t n = u32();
  return raw(n);
}

ByteView Reader::mpint() {
  ByteView v = string();
  if (!v.empty() && (v[0] & 0x80)) {
    ok_ = false;
    return {};
  }
  return v;
}

ByteView Reader::rest() {
  if (!ok_) return {};
  ByteView v = data_.subspan(pos_);
  pos_ = data_.size();
  return v;
}

Writer& Writer::u32(std::uint32_t v) {
  std::size_t at = out_->size();
  out_->resize(at + 4);
  store_be32(out_->data() + at, v);
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  u32(std::uint32_t(v >> 32));
  return u32(std::uint32_t(v));
}

Writer& Writer::raw(ByteView v) {
  out_->insert(out_->end(), v.begin(), v.end());
  return *this;
}

Writer& Writer::string(ByteView v) {
  u32(std::uint32_t(v.size()));
  return raw(v);
}

// The bytes 00 00 80 become length 2 and 00 80, as the pad keeps the number positive. Zero becomes
// an empty string.
Writer& Writer::mpint(ByteView m) {
  std::size_t i = 0;
  while (i < m.size() && m[i] == 0) ++i;
  ByteView mag = m.subspan(i);
  bool pad = !mag.empty() && (mag[0] & 0x80);
  u32(std::uint32_t(mag.size() + (pad ? 1 : 0)));
  if (pad) u8(0);
  return raw(mag);
}

Writer& Writer::name_list(std::span<const std::string> names) {
  return string(join_name_list(names));
}

std::size_t Writer::begin_string() {
  std::size_t mark = out_->size();
  u32(0);
  return mark;
}

// The mark is an offset, not a pointer, so it survives the vector reallocating. The 4 leaves out
// the length field itself.
void Writer::end_string(std::size_t mark) {
  store_be32(out_->data() + mark, std::uint32_t(out_->size() - mark - 4));
}

// The pieces are views into `list`. An empty list gives no names, but "a,,b" gives three, the
// middle one empty.
std::vector<std::string_view> split_name_list(std::string_view list) {
  std::vector<std::string_view> out;
  if (list.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) {
      out.push_back(list.substr(start));
      break;
    }
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::string join_name_list(std::span<const std::string> names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ',';
    s += names[i];
  }
  return s;
}

}  // namespace korvane::ssh::proto
