/*
 * Decides which addresses may be fetched and splits them into the parts a request needs. parse_url
 * first refuses forbidden characters, then lets curl check the grammar, and finally cuts authority
 * and target out of the original text so that they stay as written. resolve_location turns a
 * redirect target into a whole address and sends it through parse_url, so redirects obey the same
 * rules as first requests.
 */
#include "update/url.h"

#include <memory>

#include "common/curl_library.h"
#include "common/input_checks.h"
#include "update/version.h"

namespace korvane::update::transport {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Control characters of both C0 and C1, read from UTF-8 (C1 is U+0080..U+009F,
// encoded C2 80..C2 9F).
bool has_control(std::string_view t) {
  // The bytes C2 85 are refused as U+0085, while C3 85 passes because it encodes a letter.
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < t.size()) {
      auto n = static_cast<unsigned char>(t[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

struct UrlFree {
  const curl::Api* api;
  void operator()(CURLU* u) const { api->url_cleanup(u); }
};

}  // namespace

// The qualified name reaches the shared check; unqualified, this function would call itself.
bool is_loopback_host(std::string_view host) { return korvane::is_loopback_host(host); }

std::optional<ParsedUrl> parse_url(std::string_view text) {
  if (text.find_first_of(" #\\") != std::string_view::npos || has_control(text)) return std::nullopt;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, scheme_end);
  bool https;
  if (ascii_iequal(scheme, "https")) https = true;
  else if (ascii_iequal(scheme, "http")) https = false;
  else return std::nullopt;

  // The URI grammar is the HTTP library's: without it no address is accepted.
  auto a = curl::api();
  if (!a) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> u((*a)->url(), UrlFree{*a});
  if (!u) return std::nullopt;
  // curl needs a terminated string. has_control has already refused a zero byte, so curl checks
  // the same full text that is split below.
  std::string owned(text);
  if ((*a)->url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

  std::string_view after = text.substr(scheme_end + 3);
  // A query may follow the authority without a path: "?x=1" then becomes the target "/?x=1".
  auto auth_end = after.find_first_of("/?");
  std::string_view authority = after.substr(0, auth_end);
  // An @ is refused only here, where it would mark user information; in a path or query it may
  // stand.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view target = auth_end == std::string_view::npos ? std::string_view() : after.substr(auth_end);

  // The host is what stands before a port; a bracketed literal keeps its colons.
  std::string_view host_part = authority;
  std::string_view port_text;
  // Colons inside the brackets belong to the host, so a port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host_part = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  while (!host_part.empty() && host_part.front() == '[') host_part.remove_prefix(1);
  while (!host_part.empty() && host_part.back() == ']') host_part.remove_suffix(1);
  if (host_part.empty()) return std::nullopt;

  ParsedUrl out;
  out.https = https;
  out.host = std::string(host_part);
  // Tested on the host without brackets, and for redirects too.
  if (!https && !is_loopback_host(out.host)) return std::nullopt;
  out.authority = std::string(authority);
  out.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  // An empty port, as in "host:", falls back to the scheme's default. 65535 is the highest
  // accepted, so the cast below loses nothing.
  if (!port_text.empty()) {
    auto p = parse_digits(port_text);
    if (!p || *p > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(*p);
  } else {
    out.port = https ? 443 : 80;
  }
  return out;
}

std::optional<ParsedUrl> resolve_location(const ParsedUrl& current, std::string_view location) {
  // Only a target starting with a single slash borrows scheme and authority from the current
  // address. The rest must be complete addresses: "next" and "//host/a" have no scheme and are
  // refused by parse_url.
  if (location.empty() || location.front() != '/' || location.starts_with("//")) return parse_url(location);
  std::string whole = std::string(current.https ? "https" : "http") + "://" + current.authority;
  whole.append(location);
  return parse_url(whole);
}

}  // namespace korvane::update::transport
