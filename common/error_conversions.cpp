// Conversion of the component errors into the shared error value. Nothing of a
// component's message survives; only the tables below decide.
#include "common/coded_error.h"
#include "common/component_errors/security_key_error.h"
#include "common/component_errors/sync_error.h"
#include "common/component_errors/vault_error.h"

namespace korvane {
namespace {

// Several kinds share a code: already_exists alone covers host_trust_changed,
// import_preview_stale, already_open and lock_taken. from_vault gives two of them, and
// recovery_unconfirmed, a key of their own.
ErrorCode vault_code(vault::VaultError::Kind k) {
  using K = vault::VaultError::Kind;
  // There is no default label, so a compiler with switch warnings on can point out a kind added to
  // the enum but not here; a value outside the enum ends at vault_corrupt.
  switch (k) {
    case K::password_target_changed: return ErrorCode::password_target_changed;
    case K::private_key_missing: return ErrorCode::key_unavailable;
    case K::host_trust_changed: return ErrorCode::already_exists;
    case K::import_preview_stale: return ErrorCode::already_exists;
    case K::platform_credential_unavailable: return ErrorCode::key_unavailable;
    // A rejected password or recovery key reads as a locked vault, while authentication_failed
    // below counts as damage.
    case K::password_rejected: return ErrorCode::vault_locked;
    case K::recovery_key_rejected: return ErrorCode::vault_locked;
    case K::recovery_unconfirmed: return ErrorCode::permission_denied;
    case K::authentication_failed: return ErrorCode::vault_corrupt;
    case K::input_too_large: return ErrorCode::invalid_input;
    case K::document_invalid: return ErrorCode::vault_corrupt;
    case K::schema_too_new: return ErrorCode::unsupported;
    case K::newer_writer_required: return ErrorCode::unsupported;
    case K::invalid: return ErrorCode::invalid_input;
    case K::already_open: return ErrorCode::already_exists;
    case K::storage_failed: return ErrorCode::local_io;
    case K::enrollment_expired: return ErrorCode::vault_corrupt;
    case K::lock_taken: return ErrorCode::already_exists;
  }
  return ErrorCode::vault_corrupt;
}

// One line of the sync tables. name becomes the tail of the key "sync.<name>" in from_sync; it is
// a bare pointer, so it has to be a string literal or something else that outlives the row.
struct SyncRow {
  const char* name;
  ErrorCode code;
  NextAction::Kind action;
};

using NK = NextAction::Kind;

// Folds the storage kinds into fewer keys: unauthorized and denied both lead to the sync settings,
// while already_exists, conflict and other end in the same retry row. storage_kind_name keeps the
// exact kind for the details.
SyncRow storage_row(sync::StorageError::Kind k) {
  using K = sync::StorageError::Kind;
  switch (k) {
    // The code is invalid_input because not_found is what sync_row reports when sync is not
    // configured.
    case K::not_found: return {"not_found", ErrorCode::invalid_input, NK::open_sync_settings};
    case K::already_exists: return {"storage", ErrorCode::sync_failed, NK::retry};
    case K::conflict: return {"storage", ErrorCode::sync_failed, NK::retry};
    case K::unauthorized: return {"unauthorized", ErrorCode::auth_failed, NK::open_sync_settings};
    case K::denied: return {"unauthorized", ErrorCode::auth_failed, NK::open_sync_settings};
    case K::full: return {"storage_full", ErrorCode::storage_full, NK::open_sync_settings};
    case K::unavailable: return {"unavailable", ErrorCode::network_unreachable, NK::check_network};
    case K::invalid_path: return {"not_found", ErrorCode::invalid_input, NK::open_sync_settings};
    // Reported exactly like a full store; only details["storage"] still says which it was.
    case K::too_large: return {"storage_full", ErrorCode::storage_full, NK::open_sync_settings};
    case K::cancelled: return {"cancelled", ErrorCode::user_cancelled, NK::none};
    case K::untrusted_certificate: return {"untrusted_certificate", ErrorCode::sync_state, NK::open_sync_settings};
    case K::certificate_changed: return {"certificate_changed", ErrorCode::sync_state, NK::open_sync_settings};
    case K::insecure_http: return {"insecure_http", ErrorCode::invalid_input, NK::open_sync_settings};
    case K::verifier_unavailable: return {"tls_unavailable", ErrorCode::internal, NK::contact_support};
    case K::other: break;
  }
  return {"storage", ErrorCode::sync_failed, NK::retry};
}

// Gives the text for details["storage"], a distinct name for each kind, so conflict and
// already_exists stay apart although both have the key "sync.storage". A value outside the enum
// reads as other.
const char* storage_kind_name(sync::StorageError::Kind k) {
  using K = sync::StorageError::Kind;
  switch (k) {
    case K::not_found: return "not_found";
    case K::already_exists: return "already_exists";
    case K::conflict: return "conflict";
    case K::unauthorized: return "unauthorized";
    case K::denied: return "denied";
    case K::full: return "full";
    case K::unavailable: return "unavailable";
    case K::invalid_path: return "invalid_path";
    case K::too_large: return "too_large";
    case K::cancelled: return "cancelled";
    case K::untrusted_certificate: return "untrusted_certificate";
    case K::certificate_changed: return "certificate_changed";
    case K::insecure_http: return "insecure_http";
    case K::verifier_unavailable: return "verifier_unavailable";
    case K::other: break;
  }
  return "other";
}

// Rows for the vault side of a sync. A wrong password is auth_failed here but a rejected one is
// vault_locked in vault_code, so the code depends on the path an error came by.
SyncRow vault_side_row(sync::VaultSideError::Kind k) {
  using K = sync::VaultSideError::Kind;
  switch (k) {
    case K::secure_storage: return {"secure_storage", ErrorCode::key_unavailable, NK::none};
    case K::wrong_password: return {"wrong_password", ErrorCode::auth_failed, NK::none};
    case K::wrong_recovery_key: return {"wrong_recovery_key", ErrorCode::auth_failed, NK::none};
    case K::recovery_unconfirmed: return {"recovery_unconfirmed", ErrorCode::permission_denied, NK::confirm_recovery_key};
    // Each _second kind shares the row of its twin, so the two look the same once converted.
    case K::integrity:
    case K::integrity_second: return {"integrity", ErrorCode::data_integrity, NK::contact_support};
    case K::invalid:
    case K::invalid_second: return {"invalid", ErrorCode::invalid_input, NK::none};
    case K::update_required:
    case K::update_required_second: return {"update_required", ErrorCode::update_required, NK::none};
    // This kind has no row of its own and takes the fallback after the switch, an internal error.
    case K::vault: break;
    case K::local_io: return {"local_io", ErrorCode::local_io, NK::retry};
    // The same row as enrollment_expired in sync_row; change both together, or one condition gets
    // two messages.
    case K::enrollment_expired: return {"enrollment_expired", ErrorCode::sync_state, NK::none};
  }
  return {"vault", ErrorCode::internal, NK::contact_support};
}

// Only the storage and vault kinds look further, each into its own nested error; for the other
// kinds the nested errors are not read.
SyncRow sync_row(const sync::SyncError& e) {
  using K = sync::SyncError::Kind;
  switch (e.kind) {
    case K::not_configured: return {"not_configured", ErrorCode::not_found, NK::open_sync_settings};
    case K::storage: return storage_row(e.storage_error.kind);
    case K::vault: return vault_side_row(e.vault_error.kind);
    case K::vault_mismatch: return {"vault_mismatch", ErrorCode::sync_state, NK::open_sync_settings};
    case K::device_removed: return {"device_removed", ErrorCode::sync_state, NK::none};
    case K::enrollment_expired: return {"enrollment_expired", ErrorCode::sync_state, NK::none};
    case K::verification_failed: return {"verification_failed", ErrorCode::data_integrity, NK::none};
    case K::format_too_new: return {"format_too_new", ErrorCode::update_required, NK::none};
    case K::cancelled: return {"cancelled", ErrorCode::user_cancelled, NK::none};
    case K::key_missing: return {"key_missing", ErrorCode::sync_failed, NK::retry};
    case K::merge_required: return {"merge_required", ErrorCode::sync_state, NK::none};
    case K::no_enrollment: return {"no_enrollment", ErrorCode::invalid_input, NK::none};
  }
  return {"vault", ErrorCode::internal, NK::contact_support};
}

}  // namespace

// Starts from the shared code, then overrides key and action for the kinds that need more than
// their code says. The overrides must follow core(), which builds the whole value.
CodedError CodedError::from_vault(const vault::VaultError& e) {
  CodedError out = core(vault_code(e.kind));
  if (!e.path.empty()) out.details["path"] = e.path;
  if (e.kind == vault::VaultError::Kind::recovery_unconfirmed) {
    out.key = "vault.recovery_unconfirmed";
    out.next_action = NextAction::of(NK::confirm_recovery_key);
  }
  // Another copy holds the vault: writing waits for the user to retake it.
  if (e.kind == vault::VaultError::Kind::lock_taken) {
    out.key = "vault.lock_taken";
    out.next_action = NextAction::of(NK::retry);
  }
  // The trusted keys changed while the user decided: a race to retry, not damage.
  if (e.kind == vault::VaultError::Kind::host_trust_changed) {
    out.key = "core.host_trust_changed";
    out.next_action = NextAction::of(NK::retry);
    // Set by hand, since already_exists is not retryable in the code table. lock_taken, with the
    // same code, offers retry as an action but leaves this flag alone.
    out.retryable = true;
  }
  return out;
}

// Differs from from_vault for one kind: invalid gets a transfer-line key picked by field, so "id"
// gives transfer_line_conflict and any other field, even an empty one, transfer_line.
CodedError CodedError::from_deploy(const vault::VaultError& e) {
  if (e.kind == vault::VaultError::Kind::invalid)
    return keys(e.field == "id" ? "transfer_line_conflict" : "transfer_line");
  return from_vault(e);
}

// Maps the numeric kinds in groups; a number without a case, such as 1 or 5, becomes a plain
// security_key_error.
CodedError CodedError::from_keys(const keys::SecurityKeyError& e) {
  switch (e.kind) {
    // The code is the same as in the default branch; the separate key tells this kind apart.
    case 0: return core(ErrorCode::security_key_error).with_key("fido.no_device")
                .with_next_action(NextAction::of(NK::retry));
    case 2: case 3: return core(ErrorCode::device_pin_rejected);
    case 4: case 6: return core(ErrorCode::device_pin_locked);
    case 8: return core(ErrorCode::already_exists);
    case 10: return core(ErrorCode::timeout);
    case 11: case 17: return core(ErrorCode::user_cancelled);
    case 12: return core(ErrorCode::unsupported);
    default: return core(ErrorCode::security_key_error);
  }
}

// Example: a storage conflict gets the row "storage", sync_failed, retry, so the key is
// "sync.storage", the action is retry, retryable is false and details["storage"] is "conflict".
CodedError CodedError::from_sync(const sync::SyncError& e) {
  const SyncRow r = sync_row(e);
  CodedError out("sync", r.code);
  out.key = std::string("sync.") + r.name;
  out.next_action = NextAction::of(r.action);
  // Narrower than the offered action: only a missing key or an unavailable store sets the flag,
  // though other rows offer retry too. It is assigned outright, so key_missing is retryable
  // although sync_failed is not in the code table.
  out.retryable = e.kind == sync::SyncError::Kind::key_missing ||
                  (e.kind == sync::SyncError::Kind::storage &&
                   e.storage_error.kind == sync::StorageError::Kind::unavailable);
  if (e.kind == sync::SyncError::Kind::storage) {
    const auto& s = e.storage_error;
    // The shared key groups some kinds; the page says each one apart.
    out.details.insert_or_assign("storage", storage_kind_name(s.kind));
    if (!s.message.empty()) out.details.insert_or_assign("reason", s.message);
    // Certificate values are added for two kinds only: one fingerprint for an untrusted
    // certificate, the pinned and presented pair for a changed one. Readers of the details should
    // look at "storage" first.
    if (s.kind == sync::StorageError::Kind::untrusted_certificate) {
      out.details.insert_or_assign("fingerprint", s.fingerprint);
    } else if (s.kind == sync::StorageError::Kind::certificate_changed) {
      out.details.insert_or_assign("pinned", s.pinned);
      out.details.insert_or_assign("presented", s.presented);
    }
  }
  return out;
}

}  // namespace korvane
