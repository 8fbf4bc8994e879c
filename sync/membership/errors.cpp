/*
 * Maps a vault error to the sync error of a run: an expired enrollment becomes a sync kind of its
 * own without the vault's text, and every other kind becomes a vault-side error that carries it.
 */
#include "sync/membership/errors.h"

namespace korvane::sync::membership {

SyncError sync_error_of(const vault::VaultError& e) {
  using K = vault::VaultError::Kind;
  using V = VaultSideError::Kind;
  // Kinds with no case below, a newly added one included, keep this general value.
  V kind = V::vault;
  switch (e.kind) {
    case K::platform_credential_unavailable: kind = V::secure_storage; break;
    case K::password_rejected: kind = V::wrong_password; break;
    case K::recovery_key_rejected: kind = V::wrong_recovery_key; break;
    case K::recovery_unconfirmed: kind = V::recovery_unconfirmed; break;
    case K::authentication_failed:
    case K::document_invalid: kind = V::integrity; break;
    case K::input_too_large:
    case K::invalid: kind = V::invalid; break;
    case K::schema_too_new:
    case K::newer_writer_required: kind = V::update_required; break;
    case K::storage_failed: kind = V::local_io; break;
    case K::enrollment_expired:
      return SyncError::of(SyncError::Kind::enrollment_expired);
    default: break;
  }
  return SyncError::from_vault(VaultSideError::of(kind, e.display()));
}

}  // namespace korvane::sync::membership
