#include "keys/authorized_file.h"

#include <charconv>
#include <optional>

#include "common/text.h"

namespace korvane::keys::authorized_file {
namespace {

constexpr std::string_view kAbsent = "KORVANE:ABSENT";
constexpr std::string_view kData = "KORVANE:DATA ";

std::uint32_t crc_step(std::uint32_t crc, std::uint8_t byte) {
  crc ^= std::uint32_t(byte) << 24;
  for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}

// A decimal number that fits `T`; a leading "+" is taken, as the script's
// printf may write one.
template <class T>
std::optional<T> number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::uint32_t cksum(ByteView bytes) {
  std::uint32_t crc = 0;
  for (auto b : bytes) crc = crc_step(crc, b);
  for (std::uint64_t n = bytes.size(); n != 0; n >>= 8) crc = crc_step(crc, std::uint8_t(n & 0xFF));
  return ~crc;
}

Read parse_output(std::string_view output) {
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = output.find('\n', at);
    if (nl == std::string_view::npos) return ReadError::malformed;  // a last line without its end is not read
    const std::string_view line = output.substr(at, nl - at);
    at = nl + 1;
    if (line.size() < 13) continue;
    if (line == kAbsent) return Absent{};
    if (!line.starts_with(kData)) continue;
    const std::string_view rest = line.substr(kData.size());
    if (!text::is_valid_utf8(rest)) return ReadError::malformed;
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return ReadError::malformed;
    auto sum = number<std::uint32_t>(rest.substr(0, space));
    auto size = number<std::uint64_t>(rest.substr(space + 1));
    if (!sum || !size) return ReadError::malformed;
    if (*size > kMaxContent) return ReadError::too_large;
    if (output.size() - at < *size) return ReadError::damaged;
    const std::string_view content = output.substr(at, std::size_t(*size));
    if (cksum(content) != *sum) return ReadError::damaged;
    if (content.find('\0') != std::string_view::npos) return ReadError::holds_nul;
    return std::string(content);
  }
}

}  // namespace korvane::keys::authorized_file
