#pragma once
// The next step offered to the user together with an error.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

struct NextAction {
  enum class Kind : std::uint8_t {
    none,
    retry,
    check_network,
    request_local_network_permission,
    review_host_key,  // payload: the host's identifier
    edit_host,        // payload: the host's identifier
    unlock_vault,
    replace_key,      // payload: chosen by the component
    open_sync_settings,
    contact_support,
    confirm_recovery_key,
  };

  Kind kind = Kind::none;
  std::string payload;

  static NextAction none() { return {}; }
  static NextAction of(Kind k) { return {k, {}}; }
  static NextAction review_host_key(std::string host_id) { return {Kind::review_host_key, std::move(host_id)}; }
  static NextAction edit_host(std::string host_id) { return {Kind::edit_host, std::move(host_id)}; }
  static NextAction replace_key(std::string text) { return {Kind::replace_key, std::move(text)}; }

  bool is_none() const noexcept { return kind == Kind::none; }
  // The name used in the label key "next.<name>"; empty for none.
  std::string_view action_name() const noexcept;

  bool operator==(const NextAction&) const = default;
};

// The action offered by default with errors of this code.
enum class ErrorCode : std::uint8_t;
NextAction::Kind code_next_action(ErrorCode code) noexcept;

}  // namespace korvane
