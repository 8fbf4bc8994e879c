/*
 * Reads big-endian fields from a byte view, moving a position forward, and splits and joins
 * comma-separated names. Larger reads are built on smaller ones, so a failure below surfaces
 * through ok() above. Returned views point into the input, which must outlive them.
 */
#include "common/wire.h"

namespace korvane::wire {

std::uint8_t Reader::u8() {
  if (!ok() || data_.size() - pos_ < 1) {
    fail(WireErrc::short_read);
    return 0;
  }
  return data_[pos_++];
}

std::uint32_t Reader::u32() {
  if (!ok() || data_.size() - pos_ < 4) {
    fail(WireErrc::short_read);
    return 0;
  }
  std::uint32_t v = load_be32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

std::uint64_t Reader::u64() {
  std::uint64_t hi = u32();
  std::uint64_t lo = u32();
  // If the second half is short, the first is discarded and the result is 0.
  return ok() ? (hi << 32) | lo : 0;
}

ByteView Reader::raw(std::size_t n) {
  if (!ok() || data_.size() - pos_ < n) {
    fail(WireErrc::short_read);
    return {};
  }
  ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

ByteView Reader::string() {
  std::uint32_t n = u32();
  if (!ok()) return {};
  // Checked before the bytes are sought, so an oversized length reports too_long even when the
  // input is also short.
  if (n > max_string) {
    fail(WireErrc::too_long);
    return {};
  }
  return raw(n);
}

ByteView Reader::mpint() {
  ByteView v = string();
  if (v.empty()) return v;
  if (v[0] & 0x80) {
    fail(WireErrc::bad_mpint);
    return {};
  }
  if (v[0] == 0) {
    // A zero byte is only there to keep a set top bit from meaning negative.
    if (v.size() == 1 || !(v[1] & 0x80)) {
      fail(WireErrc::bad_mpint);
      return {};
    }
    return v.subspan(1);
  }
  return v;
}

ByteView Reader::rest() {
  if (!ok()) return {};
  ByteView v = data_.subspan(pos_);
  pos_ = data_.size();
  return v;
}

// Empty input gives no names, but empty parts are kept: "a,,b" gives three and "a," gives two.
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

}  // namespace korvane::wire
