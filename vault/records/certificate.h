#pragma once
// Records that hang off keys and hosts: user certificates, what is known of
// a key on a host, and tags.
#include <cstdint>
#include <optional>
#include <string>

#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

struct Certificate {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  RecordId key_id;
  Bytes certificate;  // the OpenSSH certificate blob, not looked into here

  bool operator==(const Certificate&) const = default;
  Value to_value() const;
  static Read<Certificate> deserialize(const Value& v);
};

enum class DeploymentState : std::uint8_t { deployed, removed, unknown };

// Stored under "<key id>:<host id>"; the record itself names neither.
struct KeyDeployment {
  DeploymentState state = DeploymentState::unknown;
  std::int64_t checked_at = 0;
  RecordId by_device;

  static std::string entry_text(const RecordId& key, const RecordId& host);

  bool operator==(const KeyDeployment&) const = default;
  Value to_value() const;
  static Read<KeyDeployment> deserialize(const Value& v);
};

// Refuses keys it does not know, so a newer writer's tag is never half read.
struct Tag {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  std::optional<std::string> color;

  bool operator==(const Tag&) const = default;
  Value to_value() const;
  static Read<Tag> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
