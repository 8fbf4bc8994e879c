/*
 * Reads the bytes about to be signed field by field against the expected request and answers a
 * mismatch in any field, or leftover bytes, with the same error; it also builds the host labels.
 */
#include "ssh/auth/sign_request.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/wire.h"

namespace korvane::ssh::auth {
namespace {

bool equal(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }
bool equal(std::string_view a, std::string_view b) { return a == b; }

}  // namespace

SshResult<void> parse_userauth_request(ByteView data, const ExpectedRequest& e) {
  if (e.session_id.empty()) return fail(SshErrorKind::UnexpectedSignRequest);
  wire::Reader r(data);
  bool ok = equal(r.string(), e.session_id);
  // 50 is SSH_MSG_USERAUTH_REQUEST. After the first mismatch the short-circuit skips the remaining
  // comparisons.
  ok = ok && r.u8() == 50;
  ok = ok && equal(r.text(), e.user);
  ok = ok && equal(r.text(), "ssh-connection");
  ok = ok && equal(r.text(), e.host_key.empty() ? kPublickeyMethod : kHostboundMethod);
  // The boolean that says a signature is included: 1 is true.
  ok = ok && r.u8() == 1;
  ok = ok && equal(r.text(), e.algorithm);
  ok = ok && equal(r.string(), e.key_blob);
  if (ok && !e.host_key.empty()) ok = equal(r.string(), e.host_key);
  // Trailing bytes fail too, even when each field matched.
  if (!ok || !r.done()) return fail(SshErrorKind::UnexpectedSignRequest);
  return {};
}

std::string host_label(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

std::string security_key_label(std::string_view user, std::string_view host, std::uint16_t port) {
  return fmt::format("{}@{}", user, host_label(host, port));
}

}  // namespace korvane::ssh::auth
