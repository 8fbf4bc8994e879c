#pragma once
// Security keys (FIDO authenticators holding an SSH key): the record keeps
// the public key and the key handle, sealed like a private key because the
// handle and the authenticator together can sign.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"
#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::security_keys {

// A new full security-key record: fresh id, both times `now`, no comment,
// no aaguid.
records::FidoRecord new_security_key(std::string name, std::string algorithm, Bytes public_key, std::string application,
                            std::uint8_t flags, std::optional<std::string> authenticator_label, std::int64_t now);

// User presence, user verification and resident credential; nothing else.
inline constexpr std::uint8_t kAllowedSecurityKeyFlags = 0x01 | 0x04 | 0x20;

struct SecurityKeyInput {
  std::string name;
  Bytes public_key;   // as the enrolment reports it
  SecretBytes key_handle;  // 1 to 1023 bytes
  std::optional<std::string> authenticator_label;
  std::uint8_t flags = 0;
};
struct AddedSecurityKey {
  RecordId id;
  bool existed = false;
  bool operator==(const AddedSecurityKey&) const = default;
};
struct SecurityKeyMaterial {
  std::string name;
  Bytes public_key;
  SecretBytes key_handle;
  std::uint8_t flags = 0;
};
struct SecurityKeyRow {
  std::string name;
  Bytes public_key;
  RecordId id;
  std::uint8_t flags = 0;
  bool operator==(const SecurityKeyRow&) const = default;
};

// Adds an enrolled key, or completes the public-only record of the same
// public key; a full record of it is returned as it is.
VaultResult<AddedSecurityKey> add_security_key(storage::Storage& s, const SecurityKeyInput& input, std::int64_t now);
// None for an absent, deleted or public-only key.
VaultResult<std::optional<SecurityKeyMaterial>> open_security_key(const storage::Storage& s, const RecordId& id);
// The key handle still sealed, as stored.
VaultResult<std::optional<Bytes>> read_key_handle(const doc::VaultDoc& vd, const RecordId& id);
// The full security keys, oldest first, ties by id.
VaultResult<std::vector<SecurityKeyRow>> list_security_keys(const storage::Storage& s);

}  // namespace korvane::vault::security_keys
