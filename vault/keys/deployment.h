#pragma once
// The result of checking a key on a host, recorded as one change.
#include <cstdint>

#include "vault/records/certificate.h"
#include "vault/storage/storage.h"

namespace korvane::vault::keys {

// Writes the "key_deployments" entry "<key id>:<host id>" as checked now by
// this device.
VaultResult<void> record_deployment(Storage& s, const RecordId& key_id, const RecordId& host_id,
                                    DeploymentState state, std::int64_t checked_at);

}  // namespace korvane::vault::keys
