#pragma once
// Which addresses the update checker fetches from: https anywhere, plain
// http only to this machine; no user information, fragment, space, backslash
// or control character.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::update::transport {

struct ParsedUrl {
  std::string host;       // IPv6 brackets removed
  std::string authority;  // as written: host and optional ":port"
  std::string target;     // path and query as written; "/" when empty
  std::uint16_t port = 0;
  bool https = true;
};

std::optional<ParsedUrl> parse_url(std::string_view text);
std::optional<ParsedUrl> resolve_location(const ParsedUrl& current, std::string_view location);
bool is_loopback_host(std::string_view host);

}  // namespace korvane::update::transport
