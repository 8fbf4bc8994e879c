// English texts of the component errors, for logs. Users see the localized texts.
#include <array>
#include <string>

#include "common/component_errors/security_key_error.h"
#include "common/component_errors/sync_error.h"
#include "common/component_errors/vault_error.h"

namespace korvane {

// The text follows from kind alone, except for two kinds that add a field: schema_too_new prints
// the schema number and invalid names the field. The other kinds ignore both members, so a caller
// has to fill them only for these two.
std::string vault::VaultError::display() const {
  switch (kind) {
    case Kind::password_target_changed: return "the saved SSH password belongs to the previous destination";
    case Kind::private_key_missing: return "private key material has not been supplied";
    case Kind::host_trust_changed: return "host trust changed during confirmation";
    case Kind::import_preview_stale: return "host import preview is stale";
    case Kind::platform_credential_unavailable: return "platform credential unavailable";
    case Kind::password_rejected: return "vault password rejected";
    case Kind::recovery_key_rejected: return "recovery key rejected";
    case Kind::recovery_unconfirmed: return "recovery key confirmation required";
    case Kind::authentication_failed: return "vault authentication failed";
    case Kind::input_too_large: return "vault input exceeds its size limit";
    case Kind::document_invalid: return "the stored vault document is invalid";
    case Kind::schema_too_new: return "vault schema " + std::to_string(schema) + " requires a newer reader";
    case Kind::newer_writer_required: return "the vault requires a newer writer";
    case Kind::invalid: return "invalid " + field;
    case Kind::already_open: return "the vault is already open";
    case Kind::storage_failed: return "vault storage operation failed";
    case Kind::enrollment_expired: return "the enrollment expired";
    case Kind::lock_taken: return "another copy of the program is using the vault";
  }
  // Reached when kind matches no case above; it shares the text of document_invalid, so a log line
  // cannot tell the two apart.
  return "the stored vault document is invalid";
}

// The kind appears as a bare number, and the text follows only when there is one: kind 3 with the
// text "timeout" gives "security key error 3: timeout", without text just "security key error 3".
std::string keys::SecurityKeyError::display() const {
  std::string out = "security key error " + std::to_string(kind);
  if (!text.empty()) out += ": " + text;
  return out;
}

std::string sync::StorageError::display() const {
  switch (kind) {
    case Kind::not_found: return "object not found";
    case Kind::already_exists: return "object already exists";
    case Kind::conflict: return "object changed in the meantime";
    case Kind::unauthorized: return "the storage rejected the credentials";
    case Kind::denied: return "the storage denied access";
    case Kind::full: return "the storage is full";
    case Kind::unavailable: return "the storage is not reachable";
    case Kind::invalid_path: return "invalid path";
    case Kind::too_large: return "object too large";
    case Kind::cancelled: return "cancelled";
    // The fingerprint is inserted as stored; no hashing or formatting happens here.
    case Kind::untrusted_certificate: return "the server's certificate is not trusted (SHA-256 " + fingerprint + ")";
    // The pinned certificate comes first and the presented one second, so the line reads from old
    // to new.
    case Kind::certificate_changed: return "the server's certificate changed from " + pinned + " to " + presented;
    case Kind::insecure_http: return "an unencrypted http:// address needs confirmation";
    case Kind::verifier_unavailable: return "the platform's certificate check is not available";
    // Leaves the switch for the general text below, the only one that includes message.
    case Kind::other: break;
  }
  return "storage failure: " + message;
}

std::string sync::VaultSideError::display() const {
  // A message wins over the kind, whatever the kind is. The fixed texts below serve only errors
  // that carry none.
  if (!message.empty()) return message;
  switch (kind) {
    case Kind::secure_storage: return "secure storage is unavailable";
    case Kind::wrong_password: return "vault password rejected";
    case Kind::wrong_recovery_key: return "recovery key rejected";
    case Kind::recovery_unconfirmed: return "recovery key confirmation required";
    // Both integrity kinds give one text, as do the paired kinds below, so the log does not show
    // which of a pair occurred.
    case Kind::integrity:
    case Kind::integrity_second: return "integrity check failed";
    case Kind::invalid:
    case Kind::invalid_second: return "invalid data";
    case Kind::update_required:
    case Kind::update_required_second: return "a newer version is required";
    case Kind::local_io: return "local file operation failed";
    case Kind::enrollment_expired: return "the enrollment expired";
    // Has no text of its own: without a message it ends as "vault failure".
    case Kind::vault: break;
  }
  return "vault failure";
}

// Hands storage and vault failures to the nested error and words the rest itself. Each nested
// error is read only for its own kind, so it must be filled in when that kind is set.
std::string sync::SyncError::display() const {
  switch (kind) {
    case Kind::not_configured: return "no sync target is configured";
    case Kind::storage: return storage_error.display();
    // The nested rule applies: a wrong_password without a message gives "vault password rejected",
    // while one with a message gives that message.
    case Kind::vault: return vault_error.display();
    case Kind::vault_mismatch: return "the target holds another vault";
    case Kind::device_removed: return "this device was removed from the vault";
    case Kind::enrollment_expired: return "the enrollment expired";
    // The only kind here that prints this error's own message.
    case Kind::verification_failed: return "verification failed: " + message;
    case Kind::format_too_new: return "the target was written by a newer app";
    // Same word as for a cancelled storage operation, so the log line alone does not tell which
    // level was cancelled.
    case Kind::cancelled: return "cancelled";
    case Kind::key_missing: return "the key of the current generation is not there yet";
    case Kind::merge_required: return "the local vault has content; merge or cancel";
    case Kind::no_enrollment: return "no enrollment is in progress";
  }
  // Fallback for a kind that matches no case; it reads the same as not_configured.
  return "no sync target is configured";
}

}  // namespace korvane
