/*
 * Converts record identifiers between 16 raw bytes and 36-character hyphenated text, taking
 * lower-case hex only, so a text that parses is exactly what to_string gives back.
 */
#include "vault/records/record_id.h"

namespace korvane::vault {
namespace {
constexpr char kHex[] = "0123456789abcdef";
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<RecordId> RecordId::parse(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  RecordId id;
  std::size_t out = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so a pair never straddles a hyphen and i + 1 stays
    // below 36.
    int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // Position 14 holds the UUID version; position 19 starts the variant, whose bits must be 10xx,
  // hence 8 to b.
  if (t[14] != '7') return std::nullopt;
  if (t[19] != '8' && t[19] != '9' && t[19] != 'a' && t[19] != 'b') return std::nullopt;
  return id;
}

std::string RecordId::to_string() const {
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 15]);
  }
  return s;
}

}  // namespace korvane::vault
