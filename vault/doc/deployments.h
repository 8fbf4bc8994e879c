#pragma once
// Key deployments ("<key id>:<host id>") and their export list.
#include <set>

#include "vault/doc/records_access.h"
#include "vault/doc/field_change.h"
#include "vault/records/certificate.h"

namespace korvane::vault::doc {
VaultResult<std::optional<records::KeyDeployment>> read_deployment(const VaultDoc& vd, std::string_view key);
VaultResult<void> put_deployment(VaultDoc& vd, std::string_view key, const records::KeyDeployment& dep);

struct LiveDeployment {
  RecordId key_id;
  RecordId host_id;
  records::KeyDeployment deployment;
};
// The readable entries whose key and host are both live, in ascending order
// of their entry keys; a newer writer's entry is left out.
// An entry whose key is not two canonical ids, or whose record does not
// read, fails the listing (an export must not drop it silently) unless
// `skipped` is asked for (a read of where keys are, which the other entries
// still answer).
enum class Malformed : std::uint8_t { refused, skipped };
VaultResult<std::vector<LiveDeployment>> live_deployments(const VaultDoc& vd, Malformed malformed = Malformed::refused);

VaultResult<void> key_deployments(const VaultDoc& vd, std::vector<doc::Json>& out);

}  // namespace korvane::vault::doc
