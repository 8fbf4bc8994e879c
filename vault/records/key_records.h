#pragma once
// The three kinds of key entry of the "keys" container, and the public view
// that reads the public half of any of them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vault/records/confirm_policy.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

enum class SoftwareKeyKind : std::uint8_t { software, software_public };
enum class SecurityKeyKind : std::uint8_t { security_key, security_key_public };
enum class HardwareBackend : std::uint8_t { secure_enclave, tpm2, android_keystore, android_strong_box, windows_cng };
enum class KeyState : std::uint8_t { active, invalidated };

// The private half is sealed beside the record, never a field of it.
struct SoftwareKey {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  SoftwareKeyKind kind = SoftwareKeyKind::software;
  std::string algorithm;
  Bytes public_key;
  std::optional<std::string> comment;
  ConfirmPolicy confirm_policy;
  // The platform of the device a public-only key came from ("linux", "ios", ...);
  // absent for keys made or imported here, and then not written.
  std::optional<std::string> platform;

  bool operator==(const SoftwareKey&) const = default;
  Value to_value() const;
  static Read<SoftwareKey> deserialize(const Value& v);
};

struct HardwareKey {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  // kind is always "hardware"
  std::string algorithm;
  Bytes public_key;
  std::optional<std::string> comment;
  RecordId device_id;
  HardwareBackend platform = HardwareBackend::tpm2;
  ConfirmPolicy confirm_policy;
  KeyState state = KeyState::active;

  bool operator==(const HardwareKey&) const = default;
  Value to_value() const;
  static Read<HardwareKey> deserialize(const Value& v);
};

// A FIDO2 credential; its key handle is sealed beside the record.
struct FidoRecord {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  SecurityKeyKind kind = SecurityKeyKind::security_key;
  std::string name;
  std::string algorithm;
  Bytes public_key;
  std::string application;
  std::uint8_t flags = 0;
  std::optional<std::string> comment;
  std::optional<Bytes> aaguid;
  std::optional<std::string> authenticator_label;

  bool operator==(const FidoRecord&) const = default;
  Value to_value() const;
  static Read<FidoRecord> deserialize(const Value& v);
};

// Read only; the two texts of a kind give the same variant.
struct PublicRecord {
  enum class Kind : std::uint8_t { hardware, software, security_key };
  Kind kind = Kind::software;
  Bytes public_key;
  std::uint8_t flags = 0;  // security_key only

  bool operator==(const PublicRecord&) const = default;
  static Read<PublicRecord> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
