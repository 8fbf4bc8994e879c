// The error of the SFTP component leaves it here, in one place: as the
// shared error value (its own "sftp." key, or the key-installation ones), as
// the code a transfer job records, and in the folder listing's short form.
// The text of a publish error never leaves.
#include "sftp/browser/browser_error.h"

#include <array>

namespace korvane {

using sftp::browser::BrowserError;
using K = BrowserError::Kind;

// The enum value is the index into the table, so both must keep the same order: timeout is 2 and
// finds "sftp.timeout". A kind inserted in the middle without its text would shift all later
// codes, while one appended at the end falls back to "sftp.io".
std::string_view BrowserError::code_text() const noexcept {
  static constexpr std::array<std::string_view, 22> kTexts{
      "",  // cancelled keeps the common key
      "sftp.checkpoint", "sftp.timeout", "sftp.protocol", "sftp.invalid_path", "sftp.unsupported",
      "keys.authorized_keys_invalid", "sftp.too_large", "sftp.publish", "sftp.missing_partial",
      "sftp.already_exists", "sftp.insufficient_space", "sftp.source_changed", "sftp.changed", "sftp.io",
      "sftp.too_many_items", "sftp.too_deep", "sftp.not_found", "sftp.permission_denied", "sftp.invalid_mode",
      "keys.authorized_keys_damaged", "keys.authorized_keys_backup_exists"};
  // This kind has two codes but one table slot, so the flag must be looked at before the lookup.
  if (kind == Kind::authorized_keys_invalid && flag) return "keys.authorized_keys_too_large";
  auto i = static_cast<std::size_t>(kind);
  return i < kTexts.size() ? kTexts[i] : std::string_view("sftp.io");
}

namespace {
// Lists every kind and has no default, so a compiler's switch warning can point out a new one. The
// return after the switch covers a value outside the enum.
ErrorCode common_code(const BrowserError& e) {
  switch (e.kind) {
    case K::cancelled: return ErrorCode::cancelled;
    case K::checkpoint: return ErrorCode::local_io;
    case K::timeout: return ErrorCode::timeout;
    case K::protocol: return ErrorCode::protocol_error;
    case K::invalid_path: return ErrorCode::invalid_input;
    case K::unsupported: return ErrorCode::unsupported;
    case K::authorized_keys_invalid: return e.flag ? ErrorCode::resource_exhausted : ErrorCode::remote_failed;
    case K::too_large: return ErrorCode::resource_exhausted;
    case K::publish: return ErrorCode::transfer_failed;
    case K::missing_partial: return ErrorCode::local_io;
    case K::already_exists: return ErrorCode::already_exists;
    case K::insufficient_space: return ErrorCode::resource_exhausted;
    case K::source_changed: return ErrorCode::transfer_failed;
    case K::changed: return ErrorCode::remote_failed;
    case K::io: return ErrorCode::remote_failed;
    case K::too_many_items: return ErrorCode::resource_exhausted;
    case K::too_deep: return ErrorCode::resource_exhausted;
    case K::not_found: return ErrorCode::not_found;
    case K::permission_denied: return ErrorCode::permission_denied;
    case K::invalid_mode: return ErrorCode::invalid_input;
    case K::authorized_keys_damaged: return ErrorCode::remote_failed;
    case K::authorized_keys_backup_exists: return ErrorCode::remote_failed;
  }
  return ErrorCode::remote_failed;
}
}  // namespace

CodedError CodedError::from_sftp(const BrowserError& e) {
  CodedError out = core(common_code(e));
  // The text for cancelled is empty and would wipe out the key that core() has set.
  if (e.kind != K::cancelled) out.key = std::string(e.code_text());
  // Overrides whatever core() chose for remote_failed: damaged keys are not to be retried, and the
  // details tell whether the old file was put back.
  if (e.kind == K::authorized_keys_damaged) {
    out.retryable = false;
    out.details["restored"] = e.flag ? "true" : "false";
  }
  return out;
}

// Much coarser than from_sftp: permission_denied and not_found, which keep their own codes there,
// both end as transfer_failed here, and so does cancelled.
CodedError CodedError::from_folder_listing(const BrowserError& e) {
  switch (e.kind) {
    case K::timeout: return core(ErrorCode::timeout);
    case K::invalid_path: return core(ErrorCode::invalid_input);
    case K::already_exists: return core(ErrorCode::already_exists);
    case K::too_many_items: return core(ErrorCode::resource_exhausted);
    default: return core(ErrorCode::transfer_failed);
  }
}

// Unlike the folder listing, this keeps cancelled and insufficient_space apart, but too_many_items
// falls under transfer_failed.
ErrorCode sftp::browser::transfer_code(const BrowserError& e) noexcept {
  switch (e.kind) {
    case K::cancelled: return ErrorCode::cancelled;
    case K::timeout: return ErrorCode::timeout;
    case K::invalid_path: return ErrorCode::invalid_input;
    case K::already_exists: return ErrorCode::already_exists;
    case K::insufficient_space: return ErrorCode::resource_exhausted;
    default: return ErrorCode::transfer_failed;
  }
}

}  // namespace korvane
