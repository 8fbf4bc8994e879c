/*
 * Decides whether a known-host record can be written as a line, and computes its key's
 * fingerprint. Record validation checks patterns, then key type, then key blob, and reports the
 * first field that fails. Comments have a check of their own, which validate_record does not call.
 */
#include "vault/known_hosts/validate.h"

#include <algorithm>

#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "common/text.h"
#include "vault/records/text_rules.h"

namespace korvane::vault {
namespace {

// Standard padded Base64 that encodes back to the same text; never empty.
bool canonical_base64(std::string_view t) {
  if (t.empty()) return false;
  auto bin = crypto::base64_decode(t);
  // Were "AQ" decoded to one byte, encoding it again would give "AQ==", and the texts would
  // differ.
  return bin && crypto::base64_encode(*bin) == t;
}

// "|1|" + salt + "|" + hash, both canonical Base64.
bool canonical_hashed(std::string_view p) {
  if (p.size() <= 2 || !p.starts_with("|1|")) return false;
  auto rest = p.substr(3);
  // The first bar ends the salt; a further one stays in the hash part and fails as Base64.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  return canonical_base64(rest.substr(0, bar)) && canonical_base64(rest.substr(bar + 1));
}
}  // namespace

namespace known_hosts {
bool valid_comment(std::string_view comment) noexcept {
  std::size_t pos = 0, count = 0;
  while (pos < comment.size()) {
    // The decoder moves pos forward, as nothing else in the loop does.
    auto c = korvane::text::decode_utf8(comment, pos);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
    if (++count > 256) return false;
  }
  return true;
}

bool valid_patterns(const std::vector<std::string>& patterns) {
  if (patterns.empty() || patterns.size() > 16) return false;
  for (const auto& p : patterns) {
    // In a known_hosts line, commas separate patterns and white space ends the field, so neither
    // may occur inside a pattern.
    if (!records::text::is_valid_text(p, 1, 8192) || p == "!" || records::text::has_white_space(p) ||
        p.find(',') != std::string::npos)
      return false;
    if (p.starts_with("|") && (patterns.size() != 1 || !canonical_hashed(p))) return false;
  }
  return true;
}

VaultResult<void> validate_record(const records::KnownRecord& r) {
  if (!valid_patterns(r.host_patterns)) return std::unexpected(VaultError::invalid("host_patterns"));
  // Taking the byte as unsigned matters: as a negative char, 0xc3 would pass the comparison.
  bool ascii = std::all_of(r.key_type.begin(), r.key_type.end(), [](unsigned char c) { return c < 0x80; });
  if (!ascii || !records::text::is_valid_text(r.key_type, 1, 255) || records::text::has_white_space(r.key_type))
    return std::unexpected(VaultError::invalid("key_type"));
  // Four bytes are the least that can hold the name's length prefix.
  if (r.public_key.size() < 4 || r.public_key.size() > 8192) return std::unexpected(VaultError::invalid("public_key"));
  auto name = records::ssh_string_utf8(r.public_key);
  if (!name || *name != r.key_type) return std::unexpected(VaultError::invalid("public_key"));
  return {};
}

std::string fingerprint(const records::KnownRecord& r) {
  auto d = crypto::sha256(r.public_key);
  auto b = crypto::base64_encode(d);
  while (!b.empty() && b.back() == '=') b.pop_back();
  return "SHA256:" + b;
}
}  // namespace known_hosts
}  // namespace korvane::vault
