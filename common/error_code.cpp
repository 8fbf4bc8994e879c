/*
 * Answers questions about an error code from one constant table whose index is the code's numeric
 * value. Text, default action and retry flag come from the same row, and the reverse search turns
 * a row index back into a code. A second table names the actions in the same way. A code outside
 * the enum, such as a cast 40, reads the row of internal.
 */
#include "common/error_code.h"

#include <array>

#include "common/log.h"
#include "common/next_action.h"

namespace korvane {
namespace {

using NK = NextAction::Kind;

struct CodeRow {
  std::string_view text;
  NK action;
  bool retryable;
};

// Row i belongs to the enumerator with value i, so the order must follow ErrorCode. Too many rows
// fail to compile, but a missing or swapped one does not: a missing row leaves an empty text at
// the end. Action and flag are independent, as gateway_busy shows: it offers retry but is not
// retryable.
constexpr std::array<CodeRow, kErrorCodeCount> kCodes{{
    {"auth_failed", NK::none, false},
    {"host_key_changed", NK::none, false},
    {"host_key_rejected", NK::none, false},
    {"network_unreachable", NK::check_network, true},
    {"dns_failed", NK::none, true},
    {"connection_refused", NK::none, true},
    {"gateway_forwarding_denied", NK::none, false},
    {"gateway_target_unreachable", NK::none, false},
    {"gateway_busy", NK::retry, false},
    {"connection_lost", NK::retry, true},
    {"timeout", NK::retry, true},
    {"local_network_permission", NK::request_local_network_permission, false},
    {"protocol_error", NK::contact_support, false},
    {"no_common_algorithm", NK::none, false},
    {"key_unavailable", NK::none, false},
    {"key_invalidated", NK::none, false},
    {"security_key_error", NK::retry, false},
    {"user_cancelled", NK::none, false},
    {"cancelled", NK::none, false},
    {"permission_denied", NK::none, false},
    {"not_found", NK::none, false},
    {"already_exists", NK::none, false},
    {"vault_locked", NK::unlock_vault, false},
    {"vault_corrupt", NK::contact_support, false},
    {"sync_failed", NK::open_sync_settings, false},
    {"unsupported", NK::none, false},
    {"invalid_input", NK::none, false},
    {"resource_exhausted", NK::none, false},
    {"remote_failed", NK::none, false},
    {"transfer_failed", NK::retry, false},
    {"local_io", NK::none, false},
    {"internal", NK::contact_support, false},
    {"security_key_file_unsupported", NK::none, false},
    {"password_target_changed", NK::none, false},
    {"device_pin_rejected", NK::retry, false},
    {"device_pin_locked", NK::none, false},
    {"data_integrity", NK::none, false},
    {"update_required", NK::none, false},
    {"storage_full", NK::none, false},
    {"sync_state", NK::none, false},
}};

const CodeRow& row(ErrorCode c) noexcept {
  auto i = static_cast<std::size_t>(c);
  return kCodes[i < kCodes.size() ? i : static_cast<std::size_t>(ErrorCode::internal)];
}

// Indexed by NextAction::Kind, in the same order; the empty first entry stands for none.
constexpr std::array<std::string_view, 11> kActionNames{
    "", "retry", "check_network", "request_local_network_permission", "review_host_key", "edit_host",
    "unlock_vault", "replace_key", "open_sync_settings", "contact_support", "confirm_recovery_key"};

}  // namespace

std::string_view code_text(ErrorCode code) noexcept { return row(code).text; }

// Linear search for an exact, case-sensitive match; unlike row(), an unknown text gives nothing
// rather than internal.
std::optional<ErrorCode> code_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i].text == text) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

bool code_retryable(ErrorCode code) noexcept { return row(code).retryable; }
NextAction::Kind code_next_action(ErrorCode code) noexcept { return row(code).action; }

std::string_view NextAction::action_name() const noexcept {
  auto i = static_cast<std::size_t>(kind);
  return i < kActionNames.size() ? kActionNames[i] : std::string_view{};
}

void warn_code(ErrorCode code) {
  auto lg = log::logger("korvane");
  if (lg->should_log(spdlog::level::warn)) lg->warn("{}", code_text(code));
}

}  // namespace korvane
