#pragma once
// How the host book hands vault failures out: always as CodedError.
#include "common/coded_error.h"
#include "common/component_errors/vault_error.h"

namespace korvane::core::hostbook {

// CodedError::from_vault, except that a trust state that changed while the
// user decided is a retryable conflict ("core.host_trust_changed", code
// already_exists, next action retry), not a corrupt vault: it is a harmless
// race with another writer, and asking again resolves it.
CodedError to_coded(const vault::VaultError& e);

}  // namespace korvane::core::hostbook
