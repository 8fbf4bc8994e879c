#pragma once
// The key part of a known-host record and its order. The field rules are
// known_hosts::valid_patterns and validate_record (vault/known_hosts/validate.h).
#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/known_hosts/validate.h"
#include "vault/records/known_record.h"

namespace korvane::vault::known_hosts {

struct KnownHostEntry {
  std::vector<std::string> host_patterns;
  records::KnownHostMarker marker = records::KnownHostMarker::none;
  std::string key_type;
  Bytes public_key;
  bool operator==(const KnownHostEntry&) const = default;
  // Patterns by bytes (shorter list first on a common prefix), then marker,
  // key type and key, each compared as unsigned bytes.
  std::strong_ordering operator<=>(const KnownHostEntry& o) const;
};

KnownHostEntry entry_of(const records::KnownRecord& r);
// A record holding only the entry's fields, for the record checks.
records::KnownRecord record_of(const KnownHostEntry& e);

// At least 3 bytes beginning with "|1|".
bool is_hashed_pattern(std::string_view p) noexcept;

}  // namespace korvane::vault::known_hosts
