#pragma once
// Which key was found on which host, and the key listing built around it.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vault/inventory/key_inventory.h"
#include "vault/records/certificate.h"

namespace korvane::vault::inventory {

// Live deployments of one key (both ids untombstoned), by host id text; an
// entry another writer got wrong is passed over.
VaultResult<std::vector<std::pair<RecordId, records::KeyDeployment>>> deployments_for_key(const storage::Storage& s,
                                                                                 const RecordId& key_id);
// Key id to the hosts with a live "deployed" entry, in entry-key order.
VaultResult<std::map<RecordId, std::vector<RecordId>>> deployed_hosts(const doc::VaultDoc& vd);

// Writes "<key>:<host>" with this device and commits it as one change.
VaultResult<void> record_deployment(storage::Storage& s, const RecordId& key_id, const RecordId& host_id,
                                    records::DeploymentState state, std::int64_t checked_at_ms);

struct KeyInventoryRow {
  RecordId id;
  std::optional<std::int64_t> created_at;
  std::string name;
  KeyClass key_class = KeyClass::software;
  bool public_only = false;
  std::string algorithm;
  std::string fingerprint;  // "SHA256:..."
  std::string public_line;  // "alg base64 [comment]"
  Bytes public_key;
  std::vector<RecordId> deployed_on;
  std::optional<records::HardwareBackend> backend;  // hardware keys
  // A hardware key's device, by the name its device row gives (none: the
  // device was removed or has no name).
  std::optional<std::string> device_name;
  std::optional<bool> touch_required;      // security keys
  bool verification_required = false;
  records::KeyState state = records::KeyState::active;
  std::optional<records::ConfirmPolicy> confirm_policy;
  std::optional<std::uint32_t> missing_count;  // filled by inventory() only
  // The stored comment held a control character (it can arrive by sync) and
  // was left out of the public line.
  bool comment_left_out = false;
};

// Every live key of a known kind, sorted by class (hardware, security key,
// software), lower-cased name and id. A public key that does not decode
// fails the listing; a comment with control characters is left out.
VaultResult<std::vector<KeyInventoryRow>> list_deployments(const storage::Storage& s);

}  // namespace korvane::vault::inventory
