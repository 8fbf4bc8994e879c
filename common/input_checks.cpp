/*
 * Checks paths, shortcut texts and host names by their characters alone, without touching the file
 * system or resolving a name.
 */
#include "common/input_checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace korvane {

Result<std::filesystem::path> local_path::parse(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos || text.front() != '/')
    return fail_core(ErrorCode::invalid_input);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto slash = text.find('/', pos);
    auto part = text.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Whole components are compared, so "/a/../b" is refused while "/a..b" passes.
    if (part == "..") return fail_core(ErrorCode::invalid_input);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return std::filesystem::path(std::string(text));
}

bool shortcuts::is_valid_action(std::string_view name) noexcept {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool shortcuts::is_valid_combination(std::string_view keys) noexcept {
  if (keys.empty() || keys.size() > 48) return false;
  for (char c : keys)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() == 9) {
    bool same = true;
    for (std::size_t i = 0; i < 9; ++i)
      if ((host[i] | 0x20) != "localhost"[i]) same = false;
    if (same) return true;
  }
  if (host.size() > 45 || host.find('\0') != std::string_view::npos) return false;
  const std::string s(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

}  // namespace korvane
