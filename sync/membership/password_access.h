#pragma once
// The vault password as the document's access record holds it: what this
// device last adopted, whether another device changed it since, and taking
// the new password over into this device's unlock.json.
#include "sync/membership/rotation.h"

namespace korvane::sync::membership {

struct PasswordAccessInfo {
  std::uint32_t key_version = 0;
  std::string public_key_hex;  // lower case
};
std::optional<PasswordAccessInfo> password_access_info(const vault::doc::VaultDoc& vd);
// {"password_key_version": n, "password_public_key": hex}, or an empty object.
vault::Value password_access_values(const vault::doc::VaultDoc& vd);
VaultResult<void> remember_password_access(Storage& s);
VaultResult<bool> password_changed_elsewhere(const Storage& s);
// `credential` holds the new password (with the platform secret for a mode
// that keeps both); it must match the document's password access.
VaultResult<void> adopt_password(Storage& s, const vault::unlock::UnlockCredential& credential);

}  // namespace korvane::sync::membership
