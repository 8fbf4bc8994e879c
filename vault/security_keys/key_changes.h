#pragma once
// The fields where an imported security key differs from the vault's record,
// for the import plan.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/key_tree/local_keys.h"
#include "vault/records/key_records.h"

namespace korvane::vault::security_keys {

// One user-visible field that differs; absent entries compare as null.
struct KeyFieldChange {
  std::string field;  // "name", "comment" or "authenticator_label"
  Value current;
  Value incoming;
  bool accepted = false;
};
struct SecurityKeyCandidate {
  records::FidoRecord imported;
  std::optional<records::FidoRecord> matched;
  bool skip_compare = false;  // set by the import when the match is not to be compared
};
VaultResult<void> security_key_changes(const SecurityKeyCandidate& candidate, std::vector<KeyFieldChange>& changes);

}  // namespace korvane::vault::security_keys
