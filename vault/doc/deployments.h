#pragma once
// Key deployments ("<key id>:<host id>") and their export list.
#include "vault/doc/records_access.h"
#include "vault/records/certificate.h"

namespace korvane::vault {
namespace doc {
VaultResult<std::optional<KeyDeployment>> read_deployment(const VaultDoc& vd, std::string_view key);
VaultResult<void> put_deployment(VaultDoc& vd, std::string_view key, const KeyDeployment& dep);
}  // namespace doc
namespace json_export {
VaultResult<void> key_deployments(const VaultDoc& vd, std::vector<doc::Json>& out);
}  // namespace json_export
}  // namespace korvane::vault
