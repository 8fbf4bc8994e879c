#pragma once
// Reader of the device key file's plaintext (after its seal is opened).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_id.h"
#include "common/secret.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

// Small stand-ins for the secret-store records carried inside the device
// key file; their owners give them their full form later.
struct NextKey {
  std::uint32_t generation = 0;
  SecretBytes vk;  // 32 bytes
};
struct PendingEnrollment {
  RecordId vault_id;  // stored as 16 byte numbers, not as id text
  std::int64_t created_at = 0;
  SecretBytes secret;
};
struct LocalSecret {
  std::string name;
  SecretBytes value;
};

struct DeviceKeys {
  std::uint32_t generation = 0;
  SecretBytes vk;            // each of these four: exactly 32 bytes
  SecretBytes fk;
  SecretBytes sign_private;
  SecretBytes kex_private;
  std::optional<SecretBytes> recovery;
  std::optional<NextKey> next;
  std::optional<PendingEnrollment> enrollment;
  std::vector<LocalSecret> secrets;

  // The tree read from the text is overwritten before it is freed.
  static Read<DeviceKeys> deserialize(std::string_view text);
  // A second copy of every secret (for putting back a change that was not saved).
  DeviceKeys clone() const;
};

}  // namespace korvane::vault::records
