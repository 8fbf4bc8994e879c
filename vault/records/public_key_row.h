#pragma once
// A key row of the JSON export file, and the join marker file's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.h"
#include "vault/records/confirm_policy.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

struct PublicKeyRow {
  // The raw JSON text of the row's "private_key" value, byte for byte.
  std::optional<SecretString> private_key;
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  std::string kind;
  std::string algorithm;
  std::string public_key;
  std::optional<std::string> comment;
  std::optional<WirePolicy> confirm_policy;

  // Refuses keys it does not know.
  static Read<PublicKeyRow> deserialize(std::string_view text);
};

struct JoinMarker {
  RecordId old_id;  // key "old"
  RecordId new_id;  // key "new"

  bool operator==(const JoinMarker&) const = default;
  // {"old":"<id>","new":"<id>"}: always 91 bytes.
  static std::string serialize(const RecordId& old_id, const RecordId& new_id);
  static Read<JoinMarker> deserialize(std::string_view text);
};

}  // namespace korvane::vault::records
