#pragma once
// The error of the security-key and device-key operations: what a device
// driver reports, before the sign-in or the enrolment turns it into theirs.
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::keys {

struct SecurityKeyError {
  // The kinds are numbers shared with the device drivers; those with a fixed meaning:
  static constexpr std::uint32_t no_device = 0;        // carries a text
  static constexpr std::uint32_t device_removed = 1;   // unplugged during the call
  static constexpr std::uint32_t pin_required = 2;
  static constexpr std::uint32_t pin_invalid = 3;      // carries the retries report
  static constexpr std::uint32_t pin_blocked = 4;
  static constexpr std::uint32_t device_failed = 5;
  static constexpr std::uint32_t pin_auth_blocked = 6;
  static constexpr std::uint32_t no_credentials = 7;
  static constexpr std::uint32_t credential_exists = 8;
  static constexpr std::uint32_t device_error = 9;
  static constexpr std::uint32_t timeout = 10;
  static constexpr std::uint32_t cancelled = 11;
  static constexpr std::uint32_t unsupported = 12;     // carries a text
  static constexpr std::uint32_t other = 13;           // carries a text
  static constexpr std::uint32_t user_dismissed = 14;
  static constexpr std::uint32_t other_key_chosen = 15;
  static constexpr std::uint32_t user_cancelled = 17;

  std::uint32_t kind = other;
  std::string text;
  // For pin_invalid: the PIN tries the device has left, when it reports them.
  std::optional<std::uint32_t> retries;

  static SecurityKeyError of(std::uint32_t kind, std::string text = {}) { return {kind, std::move(text), {}}; }
  std::string display() const;
  bool operator==(const SecurityKeyError&) const = default;
};

}  // namespace korvane::keys
