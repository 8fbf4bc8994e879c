#pragma once
// The stable error codes shared by every part of the system.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

enum class ErrorCode : std::uint8_t {
  auth_failed,
  host_key_changed,
  host_key_rejected,
  network_unreachable,
  dns_failed,
  connection_refused,
  gateway_forwarding_denied,
  gateway_target_unreachable,
  gateway_busy,
  connection_lost,
  timeout,
  local_network_permission,
  protocol_error,
  no_common_algorithm,
  key_unavailable,
  key_invalidated,
  security_key_error,
  user_cancelled,
  cancelled,
  permission_denied,
  not_found,
  already_exists,
  vault_locked,
  vault_corrupt,
  sync_failed,
  unsupported,
  invalid_input,
  resource_exhausted,
  remote_failed,
  transfer_failed,
  local_io,
  internal,
  security_key_file_unsupported,
  password_target_changed,
  device_pin_rejected,
  device_pin_locked,
  data_integrity,
  update_required,
  storage_full,
  sync_state,
};

inline constexpr std::size_t kErrorCodeCount = 40;

// The snake_case text of a code ("auth_failed", "timeout", ...).
std::string_view code_text(ErrorCode code) noexcept;
// The code whose text this is.
std::optional<ErrorCode> code_from_text(std::string_view text) noexcept;
// Whether errors with this code are worth retrying by default.
bool code_retryable(ErrorCode code) noexcept;

// One warning record (target "korvane") whose message is the code's text.
void warn_code(ErrorCode code);

}  // namespace korvane
