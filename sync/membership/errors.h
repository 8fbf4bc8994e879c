#pragma once
// Where a membership failure leaves the sync library: the vault's error as
// the sync error of a run, and that as the shared error value.
#include "common/coded_error.h"
#include "common/component_errors/sync_error.h"
#include "common/component_errors/vault_error.h"

namespace korvane::sync::membership {

SyncError sync_error_of(const vault::VaultError& e);
// The one conversion at the library's edge.
inline CodedError coded(const vault::VaultError& e) { return CodedError::from_sync(sync_error_of(e)); }

}  // namespace korvane::sync::membership
