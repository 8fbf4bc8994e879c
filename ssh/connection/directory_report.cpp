#include "ssh/connection/directory_report.h"

#include <algorithm>

namespace korvane::ssh {
namespace {

constexpr std::size_t kMaxPath = 4096;
// A URL's path part before decoding: three bytes per escaped byte.
constexpr std::size_t kMaxEncoded = 3 * kMaxPath - 3;

bool control_free(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool ipv6_literal(std::string_view h) {
  if (h.size() < 4 || h.front() != '[' || h.back() != ']') return false;
  const std::string_view in = h.substr(1, h.size() - 2);
  // Hex groups, colons and an embedded IPv4 tail; at least one colon.
  if (in.find(':') == std::string_view::npos) return false;
  return std::all_of(in.begin(), in.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> plain_path(std::string_view p) {
  if (p.empty() || p.size() > kMaxPath || p.front() != '/' || !control_free(p)) return std::nullopt;
  return std::string(p);
}

}  // namespace

std::optional<std::string> parse_file_url_path(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (text.size() <= 6 || !text.starts_with(kScheme)) return plain_path(text);
  const std::string_view after = text.substr(kScheme.size());
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = after.substr(0, slash);
  if (!std::all_of(host.begin(), host.end(), name_byte) && !ipv6_literal(host)) return std::nullopt;
  const std::string_view rest = after.substr(slash + 1);
  if (rest.find_first_of("#?") != std::string_view::npos || rest.size() > kMaxEncoded) return std::nullopt;
  std::string path = "/";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (path.size() > kMaxPath || !control_free(path)) return std::nullopt;
  return path;
}

}  // namespace korvane::ssh
