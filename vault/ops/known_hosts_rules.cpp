/*
 * Orders known-host entries and checks their fields before use. The order runs from the patterns
 * down to the key bytes, and validation ties the declared key type to the name embedded in the key
 * itself.
 */
#include "vault/ops/known_hosts_rules.h"

#include <algorithm>

#include "vault/known_hosts/validate.h"
#include "vault/ops/text_rules.h"

namespace korvane::vault::known_hosts {
namespace {

std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // char_traits<char>::compare is unsigned for std::string
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

// The first differing pattern decides before the list lengths do: {"a","c"} sorts before {"b"},
// while {"a"} sorts before {"a","c"}.
std::strong_ordering KnownHostEntry::operator<=>(const KnownHostEntry& o) const {
  std::size_t n = std::min(host_patterns.size(), o.host_patterns.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = bytes_cmp(host_patterns[i], o.host_patterns[i]); c != 0) return c;
  if (auto c = host_patterns.size() <=> o.host_patterns.size(); c != 0) return c;
  if (auto c = marker <=> o.marker; c != 0) return c;
  if (auto c = bytes_cmp(key_type, o.key_type); c != 0) return c;
  return std::lexicographical_compare_three_way(public_key.begin(), public_key.end(), o.public_key.begin(),
                                                o.public_key.end());
}

KnownHostEntry entry_of(const KnownRecord& r) { return {r.host_patterns, r.marker, r.key_type, r.public_key}; }

bool is_hashed_pattern(std::string_view p) noexcept { return p.size() >= 3 && p.starts_with("|1|"); }

// valid_patterns is the vault core's (vault/known_hosts/validate.cpp): one
// definition for the whole library.

std::expected<void, VaultError> validate_record(const KnownHostEntry& e) {
  if (!valid_patterns(e.host_patterns)) return std::unexpected(VaultError::invalid("host_patterns"));
  bool ascii = std::all_of(e.key_type.begin(), e.key_type.end(), [](unsigned char c) { return c < 0x80; });
  if (!ascii || !text::is_valid_text(e.key_type, 1, 255) || text::has_white_space(e.key_type))
    return std::unexpected(VaultError::invalid("key_type"));
  const Bytes& b = e.public_key;
  if (b.size() < 4 || b.size() > 8192) return std::unexpected(VaultError::invalid("public_key"));
  // The key starts with a big-endian length and the type name. For "ssh-ed25519" the bytes 0, 0,
  // 0, 11 give n = 11, so the blob must be longer than 15 bytes: a key with nothing after the name
  // is refused. The bound also keeps the name view inside the buffer.
  std::size_t n = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  if (n + 4 >= b.size()) return std::unexpected(VaultError::invalid("public_key"));
  std::string_view name(reinterpret_cast<const char*>(b.data() + 4), n);
  if (name != e.key_type) return std::unexpected(VaultError::invalid("public_key"));
  return {};
}

}  // namespace korvane::vault::known_hosts
