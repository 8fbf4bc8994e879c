#pragma once
// The one error value that crosses component boundaries.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error_code.h"
#include "common/next_action.h"
#include "common/result.h"

namespace korvane {

namespace vault { struct VaultError; }
namespace keys { struct SecurityKeyError; struct KeysError; }
namespace ssh { struct SshError; }
namespace mux { struct MuxError; }
namespace sftp::browser { struct BrowserError; }
namespace sync { struct SyncError; }

class CodedError {
public:
  using Details = std::unordered_map<std::string, std::string>;

  NextAction next_action;
  // "<domain>.<code text>" or a more specific key ("ssh.strict_host_key_changed").
  std::string key;
  // Values for the placeholders of the user texts ("host", "path", ...).
  Details details;
  bool retryable = false;
  ErrorCode code = ErrorCode::internal;

  // Key "<domain>.<code>", next action and retryable flag from the code.
  CodedError(std::string_view domain, ErrorCode code);
  static CodedError make(std::string_view domain, ErrorCode code) { return CodedError(domain, code); }
  // "core.<code>", the common case.
  static CodedError core(ErrorCode code) { return CodedError("core", code); }
  // A failure that should not happen.
  static CodedError internal() { return core(ErrorCode::internal); }
  static CodedError strict_host_key(bool changed, std::string host, std::string algorithm,
                                    std::string fingerprint);
  // A question to the user that was not answered in time.
  static CodedError prompt_expired();
  // "keys.<name>" with the code invalid_input.
  static CodedError keys(std::string_view name);

  // Conversions of the component errors, each defined once by the library that
  // owns its source type; these first ones with their types in common.
  static CodedError from_vault(const vault::VaultError& e);
  static CodedError from_deploy(const vault::VaultError& e);
  static CodedError from_keys(const keys::SecurityKeyError& e);
  static CodedError from_sync(const sync::SyncError& e);
  // Defined in the multiplexer library (mux/error.cpp): key "mux.<code>".
  static CodedError from_mux(const mux::MuxError& e);
  // Defined in the SFTP library (sftp/browser/): SFTP and key-installation failures with
  // their own "sftp." and "keys.authorized_keys_" keys, and the folder-listing form.
  static CodedError from_sftp(const sftp::browser::BrowserError& e);
  static CodedError from_folder_listing(const sftp::browser::BrowserError& e);
  // Defined in ssh/error.cpp and keys/error.cpp: a caller holding one of these
  // errors links its library anyway.
  static CodedError from_ssh(const ssh::SshError& e);
  static CodedError from_keys(const keys::KeysError& e);

  // Inserts or replaces one detail.
  CodedError with_detail(std::string name, std::string value) &&;
  CodedError with_detail(std::string name, std::string value) const&;
  // Attaches the host that the failed operation was about.
  CodedError with_host_id(std::string_view host_id) &&;
  CodedError with_host_id(std::string_view host_id) const&;
  CodedError with_key(std::string key) &&;
  CodedError with_next_action(NextAction action) &&;

  // The value of a detail, or empty.
  std::string_view detail(std::string_view name) const;
};

template <class T>
using Result = Expected<T, CodedError>;

inline std::unexpected<CodedError> fail(CodedError e) { return std::unexpected<CodedError>(std::move(e)); }
inline std::unexpected<CodedError> fail_core(ErrorCode code) { return fail(CodedError::core(code)); }

// For tasks that outlive their owner: the owner, or "core.cancelled" once it is gone.
template <class T>
Result<std::shared_ptr<T>> weak_upgrade_or_cancelled(const std::weak_ptr<T>& weak) {
  if (auto strong = weak.lock()) return strong;
  return fail_core(ErrorCode::cancelled);
}

}  // namespace korvane
