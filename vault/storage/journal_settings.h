#pragma once
// The settings change as one commit: only the keys whose values differ
// between the stored and the new settings are written.
#include <nlohmann/json.hpp>

#include "vault/storage/storage.h"

namespace korvane::vault::storage::journal {

// Both maps in the dotted-key form of `Settings::to_value`.
VaultResult<void> commit_settings(Storage& s, const nlohmann::ordered_json& stored,
                                  const nlohmann::ordered_json& next);

}  // namespace korvane::vault::storage::journal
