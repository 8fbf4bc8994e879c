/*
 * Turns the headers and status codes of a WebDAV reply into the versions and storage errors the
 * rest of the storage code works with. For a version, reply_version picks a header through
 * find_header, version_of checks its bytes and normalize_etag brings it to one spelling. A status
 * the request did not accept goes to status_error, which also reads the waiting time or the
 * redirect target from the same headers. The functions share no state and need no order of calls.
 */
#include "sync/storage/dav_reply.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "common/text.h"

namespace korvane::sync::storage {

namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Names are compared byte for byte, so a name with a capital letter finds nothing. The pointer
// leads into headers and holds as long as that vector is neither changed nor destroyed.
const std::string* find_header(const DavHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

// Weak and strong tags with the same text give the same version: W/"a1", "a1" and a bare a1 all
// end as "a1" with its quotes.
std::string normalize_etag(std::string_view etag) {
  etag = trim(etag);
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  if (etag.starts_with('"')) return std::string(etag);
  return "\"" + std::string(etag) + "\"";
}

std::optional<std::string> version_of(std::string_view etag) {
  etag = trim(etag);
  if (etag.empty()) return std::nullopt;
  // It goes back to the server in an If-Match line: visible ASCII, blanks
  // and tabs only, so no line break can reach that request.
  for (unsigned char c : etag)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
  return normalize_etag(etag);
}

std::optional<std::string> reply_version(const DavHeaders& headers) {
  const std::string* v = find_header(headers, "etag");
  // The second header counts only when the first is absent: an "etag" that version_of refuses
  // gives no version, without a look at "oc-etag".
  if (!v) v = find_header(headers, "oc-etag");
  if (!v) return std::nullopt;
  return version_of(*v);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') { out.push_back(text[i]); continue; }
    // Two characters must follow the "%". In "%4" i + 2 equals the size 2, so it is refused; "%41"
    // passes and becomes "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result, since one character may come as several escapes: "%C3%A9" is
  // valid only once both bytes are joined.
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

StorageError status_error(int status, const DavHeaders& headers) {
  using K = StorageError::Kind;
  switch (status) {
    case 401: return StorageError::of(K::unauthorized);
    case 403: return StorageError::of(K::denied);
    case 404: return StorageError::of(K::not_found);
    case 413: return StorageError::of(K::too_large);
    case 507: return StorageError::of(K::full);
    default: break;
  }
  // 507 lies in this range too, but has already left through the switch as full.
  if (status == 423 || status == 429 || (status >= 500 && status <= 599)) {
    // Still to be tried again later, but told as the status the storage
    // answered with: a server that answers is not an unreachable one.
    StorageError e = StorageError::of(K::unavailable);
    e.message = "HTTP " + std::to_string(status);
    if (const std::string* ra = find_header(headers, "retry-after")) {
      std::string_view v = trim(*ra);
      bool visible = !v.empty();
      // A blank inside the value fails this test, so the date form of the header leaves
      // retry_after_ms unset.
      for (unsigned char c : v) visible = visible && c > 0x20 && c < 0x7F;
      if (visible && v.front() == '+') v.remove_prefix(1);
      std::uint64_t secs = 0;
      if (visible && !v.empty() && v.front() != '+' && v.front() != '-') {
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
        // This error also comes when other characters follow the digits, so the whole text is
        // checked before the wait is set to the largest value.
        if (ec == std::errc::result_out_of_range) {
          bool digits = true;
          for (char c : v) digits = digits && c >= '0' && c <= '9';
          if (digits) e.retry_after_ms = std::numeric_limits<std::uint64_t>::max();
        } else if (ec == std::errc() && p == v.data() + v.size()) {
          // Seconds become milliseconds, "120" giving 120000. Comparing with the limit divided by
          // 1000 first keeps the product from wrapping round to a short wait.
          e.retry_after_ms = secs > std::numeric_limits<std::uint64_t>::max() / 1000
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : secs * 1000;
        }
      }
    }
    return e;
  }
  // Sent elsewhere: not followed (the pin and the password are for this
  // server alone), and said with the address it named.
  if (status >= 300 && status <= 399) {
    const std::string* location = find_header(headers, "location");
    return StorageError::redirected(location ? redirect_origin(*location) : std::string());
  }
  return StorageError::other_failure("HTTP " + std::to_string(status));
}

std::string redirect_origin(std::string_view location) {
  const std::string_view t = trim(location);
  const auto scheme = t.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  for (char c : t.substr(0, scheme))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  const std::string_view rest = t.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.size() > 255) return {};
  for (unsigned char c : authority)
    if (c <= 0x20 || c >= 0x7f) return {};
  return std::string(t.substr(0, scheme + 3)) + std::string(authority);
}

}  // namespace korvane::sync::storage
