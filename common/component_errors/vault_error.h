#pragma once
// The vault library's own error. Converted with CodedError::from_vault.
#include <cstdint>
#include <string>

namespace korvane::vault {

struct VaultError {
  // Declared order matters: the conversion tables refer to it.
  enum class Kind : std::uint8_t {
    password_target_changed,    // "the saved SSH password belongs to the previous destination"
    private_key_missing,        // "private key material has not been supplied"
    host_trust_changed,         // "host trust changed during confirmation"
    import_preview_stale,       // "host import preview is stale"
    platform_credential_unavailable,  // "platform credential unavailable"
    password_rejected,          // "vault password rejected"
    recovery_key_rejected,      // "recovery key rejected"
    recovery_unconfirmed,       // "recovery key confirmation required"
    authentication_failed,      // "vault authentication failed"
    input_too_large,            // "vault input exceeds its size limit"
    document_invalid,           // "the stored vault document is invalid"
    schema_too_new,             // "vault schema <n> requires a newer reader"
    newer_writer_required,      // "the vault requires a newer writer"
    invalid,                    // "invalid <field>"
    already_open,               // "the vault is already open"
    storage_failed,             // "vault storage operation failed"
    enrollment_expired,         // "the enrollment expired"
    lock_taken,                 // "another copy of the program is using the vault"
  };

  Kind kind = Kind::document_invalid;
  std::uint32_t schema = 0;  // schema_too_new
  std::string field;         // invalid: what is invalid ("id", "name", ...)
  std::string path;          // storage_failed: the file or folder it failed on, when known

  static VaultError of(Kind k) { return VaultError{k, 0, {}, {}}; }
  static VaultError invalid(std::string field) { return VaultError{Kind::invalid, 0, std::move(field), {}}; }
  static VaultError schema_too_new(std::uint32_t schema) { return VaultError{Kind::schema_too_new, schema, {}, {}}; }

  // The English text, for logs.
  std::string display() const;
  bool operator==(const VaultError&) const = default;
};

}  // namespace korvane::vault
