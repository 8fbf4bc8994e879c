/*
 * The row, with this device's id, and its text key are built before the commit, so the change
 * callback only hands finished values to the document and returns that result.
 */
#include "vault/keys/deployment.h"

#include "vault/doc/deployments.h"

namespace korvane::vault::keys {

VaultResult<void> record_deployment(Storage& s, const RecordId& key_id, const RecordId& host_id,
                                    DeploymentState state, std::int64_t checked_at) {
  KeyDeployment dep{state, checked_at, s.header.device_id};
  auto key = KeyDeployment::entry_text(key_id, host_id);
  return journal::commit(s, [&](VaultDoc& vd) { return doc::put_deployment(vd, key, dep); });
}

}  // namespace korvane::vault::keys
