#pragma once
// The key part of a known-host record, its order and its field rules.
#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/records/known_record.h"

namespace korvane::vault::known_hosts {

struct KnownHostEntry {
  std::vector<std::string> host_patterns;
  KnownHostMarker marker = KnownHostMarker::none;
  std::string key_type;
  Bytes public_key;
  bool operator==(const KnownHostEntry&) const = default;
  // Patterns by bytes (shorter list first on a common prefix), then marker,
  // key type and key, each compared as unsigned bytes.
  std::strong_ordering operator<=>(const KnownHostEntry& o) const;
};

KnownHostEntry entry_of(const KnownRecord& r);

// At least 3 bytes beginning with "|1|".
bool is_hashed_pattern(std::string_view p) noexcept;
bool valid_patterns(const std::vector<std::string>& patterns);
std::expected<void, VaultError> validate_record(const KnownHostEntry& e);

}  // namespace korvane::vault::known_hosts
