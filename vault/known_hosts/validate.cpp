#include "vault/known_hosts/validate.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "vault/keys/wrap.h"

namespace korvane::vault {
namespace {
bool valid_utf8(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string back;
  u.toUTF8String(back);
  return back == s;
}

bool has_white_space(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    if ((c >= 9 && c <= 13) || c == 32 || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

bool canonical_hashed(std::string_view p) {
  if (p.size() <= 2 || !p.starts_with("|1|")) return false;
  auto rest = p.substr(3);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = crypto::base64_decode(rest.substr(0, bar));
  auto hash = crypto::base64_decode(rest.substr(bar + 1));
  if (!salt || !hash) return false;
  return "|1|" + crypto::base64_encode(*salt) + "|" + crypto::base64_encode(*hash) == p;
}
}  // namespace

std::optional<std::string> ssh_string_utf8(crypto::ByteView blob) {
  if (blob.size() < 4) return std::nullopt;
  std::uint64_t n = (std::uint64_t{blob[0]} << 24) | (std::uint64_t{blob[1]} << 16) | (std::uint64_t{blob[2]} << 8) |
                    blob[3];
  if (blob.size() <= n + 4) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(blob.data() + 4), static_cast<std::size_t>(n));
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

namespace known_hosts {
bool valid_patterns(const std::vector<std::string>& patterns) {
  if (patterns.empty() || patterns.size() > 16) return false;
  for (const auto& p : patterns) {
    if (!text::is_valid_text(p, 1, 8192) || p == "!" || has_white_space(p) || p.find(',') != std::string::npos)
      return false;
    if (p.starts_with("|") && (patterns.size() != 1 || !canonical_hashed(p))) return false;
  }
  return true;
}

VaultResult<void> validate_record(const KnownRecord& r) {
  if (!valid_patterns(r.host_patterns)) return std::unexpected(VaultError::invalid("host_patterns"));
  bool ascii = std::all_of(r.key_type.begin(), r.key_type.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!text::is_valid_text(r.key_type, 1, 255) || !ascii || has_white_space(r.key_type))
    return std::unexpected(VaultError::invalid("key_type"));
  if (r.public_key.size() < 4 || r.public_key.size() > 8192) return std::unexpected(VaultError::invalid("public_key"));
  auto name = ssh_string_utf8(r.public_key);
  if (!name || *name != r.key_type) return std::unexpected(VaultError::invalid("public_key"));
  return {};
}

std::string fingerprint(const KnownRecord& r) {
  auto d = crypto::sha256(r.public_key);
  auto b = crypto::base64_encode(d);
  while (!b.empty() && b.back() == '=') b.pop_back();
  return "SHA256:" + b;
}
}  // namespace known_hosts
}  // namespace korvane::vault
