#pragma once
// The key deployments of an export file: which of them would change the
// vault, and the writing of those the user accepted.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/records/certificate.h"

namespace korvane::vault::deployment_import {

struct ImportedDeployment {
  RecordId source_key_id;  // as the export file names the key
  RecordId host_id;
  records::KeyDeployment deployment;
};

struct PlannedDeployment {
  records::KeyDeployment imported;
  std::optional<records::KeyDeployment> current;  // what the vault held at planning time
  bool accepted = false;
};

// (vault key id, host id); ordered by the key's bytes, then the host's.
using DeploymentPair = std::pair<RecordId, RecordId>;

struct DeploymentPlan {
  std::vector<DeploymentPair> skipped;  // in import order
  std::map<DeploymentPair, PlannedDeployment> planned;
};

// What the rest of the same import decided.
struct DeploymentContext {
  std::set<RecordId> hosts_added;
  std::set<RecordId> keys_added;        // source key ids
  std::map<RecordId, RecordId> key_map;  // source key id -> vault key id
  std::set<RecordId> skipped_hosts;
  std::set<std::string> skipped_texts;  // "<source key id>:<host id>"
};

inline constexpr std::size_t kMaxImportedDeployments = 20000;

VaultResult<DeploymentPlan> plan_deployments(const doc::VaultDoc& vd, const std::vector<ImportedDeployment>& imported,
                                             const DeploymentContext& context);

// Writes the accepted entries after checking that neither the stored entry,
// the key nor the host moved since the plan; does not commit (the import
// commits as a whole). Returns how many were written.
VaultResult<std::size_t> apply_deployments(std::map<DeploymentPair, PlannedDeployment> planned, doc::VaultDoc& vd);

}  // namespace korvane::vault::deployment_import
