#pragma once
// The errors of the sync component: a storage back end's and a sync run's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::sync {

struct StorageError {
  // Declared order matters: the conversion tables refer to it.
  enum class Kind : std::uint8_t {
    not_found,              // "object not found" (WebDAV 404)
    already_exists,         // "object already exists"
    conflict,               // "object changed in the meantime"
    unauthorized,           // "the storage rejected the credentials" (401)
    denied,                 // "the storage denied access" (403)
    full,                   // "the storage is full" (507)
    unavailable,            // "the storage is not reachable" (423, 429, 5xx)
    invalid_path,           // "invalid path"
    too_large,              // "object too large" (413)
    cancelled,              // "cancelled"
    untrusted_certificate,  // fingerprint
    certificate_changed,    // pinned, presented
    insecure_http,          // "an unencrypted http:// address needs confirmation"
    verifier_unavailable,   // "the platform's certificate check is not available"
    other,                  // "storage failure: <message>"
  };

  Kind kind = Kind::other;
  std::optional<std::uint64_t> retry_after_ms;  // unavailable
  std::string fingerprint;  // untrusted_certificate
  std::string pinned;       // certificate_changed
  std::string presented;    // certificate_changed
  std::string message;      // other

  static StorageError of(Kind k) { StorageError e; e.kind = k; return e; }
  static StorageError other_failure(std::string message) { StorageError e; e.message = std::move(message); return e; }
  // A reply that sends the client elsewhere, which it does not follow;
  // `where` is the address it named (scheme and host), empty when it named none.
  static StorageError redirected(std::string_view where) {
    return other_failure(where.empty() ? std::string(kRedirect) : std::string(kRedirect) + " to " + std::string(where));
  }
  static constexpr std::string_view kRedirect = "redirect";
  // The storage did not answer, or did not finish its answer, within the
  // back end's time limits.
  static StorageError timed_out() { StorageError e = of(Kind::unavailable); e.message = std::string(kTimedOut); return e; }
  static constexpr std::string_view kTimedOut = "timed out";
  // Of a too_large error: an answer beyond what is read, rather than an object
  // the storage refused to take or holds beyond the limit.
  static StorageError answer_too_large() { StorageError e; e.kind = Kind::too_large; e.message = "answer"; return e; }
  static StorageError untrusted(std::string fingerprint) {
    StorageError e; e.kind = Kind::untrusted_certificate; e.fingerprint = std::move(fingerprint); return e;
  }
  static StorageError changed(std::string pinned, std::string presented) {
    StorageError e; e.kind = Kind::certificate_changed; e.pinned = std::move(pinned); e.presented = std::move(presented); return e;
  }
  std::string display() const;
  bool operator==(const StorageError&) const = default;
};

// The vault-side failure of a sync run.
struct VaultSideError {
  // The tag is a 32-bit number; values outside the list count as vault.
  enum class Kind : std::uint32_t {
    secure_storage,        // the keyring or secure storage is unavailable
    wrong_password,
    wrong_recovery_key,
    recovery_unconfirmed,
    integrity,             // first kind
    invalid,               // first kind
    integrity_second,
    update_required,       // first kind
    update_required_second,
    invalid_second,
    vault,                 // a failure of the vault itself
    local_io,
    enrollment_expired,
  };

  Kind kind = Kind::vault;
  std::string message;  // English, for logs only

  static VaultSideError of(Kind k, std::string message = {}) { return {k, std::move(message)}; }
  std::string display() const;
  bool operator==(const VaultSideError&) const = default;
};

struct SyncError {
  // Declared order matters: the conversion tables refer to it.
  enum class Kind : std::uint8_t {
    not_configured,       // "no sync target is configured"
    storage,              // wraps a StorageError
    vault,                // wraps a VaultSideError
    vault_mismatch,       // "the target holds another vault"
    device_removed,       // "this device was removed from the vault"
    enrollment_expired,   // "the enrollment expired"
    verification_failed,  // "verification failed: <message>"
    format_too_new,       // "the target was written by a newer app"
    cancelled,            // "cancelled"
    key_missing,          // "the key of the current generation is not there yet"
    merge_required,       // "the local vault has content; merge or cancel"
    no_enrollment,        // "no enrollment is in progress"
  };

  Kind kind = Kind::not_configured;
  StorageError storage_error;  // storage
  VaultSideError vault_error;  // vault
  std::string message;         // verification_failed

  static SyncError of(Kind k) { SyncError e; e.kind = k; return e; }
  static SyncError from_storage(StorageError s) { SyncError e; e.kind = Kind::storage; e.storage_error = std::move(s); return e; }
  static SyncError from_vault(VaultSideError v) { SyncError e; e.kind = Kind::vault; e.vault_error = std::move(v); return e; }
  static SyncError verification(std::string message) {
    SyncError e; e.kind = Kind::verification_failed; e.message = std::move(message); return e;
  }
  std::string display() const;
  bool operator==(const SyncError&) const = default;
};

}  // namespace korvane::sync
