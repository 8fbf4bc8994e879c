#pragma once
// One trusted (or revoked) server key of the trust store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

enum class KnownHostMarker : std::uint8_t { none, cert_authority, revoked };

struct KnownRecord {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<std::string> host_patterns;
  KnownHostMarker marker = KnownHostMarker::none;
  std::string key_type;
  Bytes public_key;
  std::string source;
  std::optional<RecordId> added_by;
  std::optional<std::string> comment;

  bool operator==(const KnownRecord&) const = default;
  Value to_value() const;
  static Read<KnownRecord> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
