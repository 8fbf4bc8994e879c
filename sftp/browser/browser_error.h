#pragma once
// The error of the SFTP component (folder browser, transfers, whole-file edits).
#include <cstdint>
#include <string>
#include <string_view>

#include "common/coded_error.h"

namespace korvane::sftp::browser {

struct BrowserError {
  // Declared order matters: the conversion tables refer to it.
  enum class Kind : std::uint8_t {
    cancelled,
    checkpoint,
    timeout,
    protocol,
    invalid_path,
    unsupported,
    authorized_keys_invalid,  // flag: too_large
    too_large,
    publish,                  // carries a text
    missing_partial,
    already_exists,
    insufficient_space,
    source_changed,
    changed,
    io,
    too_many_items,
    too_deep,
    not_found,
    permission_denied,
    invalid_mode,
    authorized_keys_damaged,  // flag: restored
    authorized_keys_backup_exists,
  };

  Kind kind = Kind::io;
  bool flag = false;  // too_large for authorized_keys_invalid, restored for authorized_keys_damaged
  std::string text;   // publish

  static BrowserError of(Kind k) { return {k, false, {}}; }
  static BrowserError publish(std::string text) { return {Kind::publish, false, std::move(text)}; }
  // The stable code text, e.g. "sftp.timeout"; empty for cancelled.
  std::string_view code_text() const noexcept;
  bool operator==(const BrowserError&) const = default;
};

// The common code a transfer job records for the error.
ErrorCode transfer_code(const BrowserError& e) noexcept;

template <class T>
using BrowserResult = Expected<T, BrowserError>;

inline std::unexpected<BrowserError> fail(BrowserError::Kind k) { return std::unexpected(BrowserError::of(k)); }

}  // namespace korvane::sftp::browser
