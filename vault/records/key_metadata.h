#pragma once
// The fields every entry of the "keys" container shares, whatever kind of
// key it holds: enough to list and rename keys.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // held value trees

#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

struct Metadata {
  RecordId id;
  std::string name;
  std::string kind;  // taken as plain text
  std::optional<RecordId> device_id;
  std::optional<std::int64_t> created_at;
  std::optional<Value> platform;  // held as read, not interpreted
  std::optional<Value> flags;
  std::optional<Value> state;
  Bytes public_key;
  std::optional<std::string> comment;
  std::optional<Value> confirm_policy;

  bool operator==(const Metadata&) const = default;
  static Read<Metadata> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
