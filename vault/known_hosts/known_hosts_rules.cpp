/*
 * Converts between a known-host record and its key part, and gives key parts a total order. The
 * comparison goes member by member and stops at the first difference, so later members matter only
 * on a tie.
 */
#include "vault/known_hosts/known_hosts_rules.h"

#include <algorithm>

namespace korvane::vault::known_hosts {
namespace {

// The byte 0xc3 sorts after 'z' (0x7a), even where char is signed.
std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // char_traits<char>::compare is unsigned for std::string
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering KnownHostEntry::operator<=>(const KnownHostEntry& o) const {
  std::size_t n = std::min(host_patterns.size(), o.host_patterns.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = bytes_cmp(host_patterns[i], o.host_patterns[i]); c != 0) return c;
  // Reached only when the shared patterns tie: {"a"} against {"a", "b"} is decided here by 1 < 2.
  if (auto c = host_patterns.size() <=> o.host_patterns.size(); c != 0) return c;
  if (auto c = marker <=> o.marker; c != 0) return c;
  if (auto c = bytes_cmp(key_type, o.key_type); c != 0) return c;
  return std::lexicographical_compare_three_way(public_key.begin(), public_key.end(), o.public_key.begin(),
                                                o.public_key.end());
}

KnownHostEntry entry_of(const records::KnownRecord& r) { return {r.host_patterns, r.marker, r.key_type, r.public_key}; }

records::KnownRecord record_of(const KnownHostEntry& e) {
  records::KnownRecord r;
  r.host_patterns = e.host_patterns;
  r.marker = e.marker;
  r.key_type = e.key_type;
  r.public_key = e.public_key;
  return r;
}

// Only the prefix counts: "|1|" alone passes here, though valid_patterns refuses it.
bool is_hashed_pattern(std::string_view p) noexcept { return p.size() >= 3 && p.starts_with("|1|"); }

}  // namespace korvane::vault::known_hosts
