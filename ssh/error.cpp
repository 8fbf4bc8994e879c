#include "ssh/error.h"

#include <fmt/format.h>

namespace korvane::ssh {

std::string_view kind_name(SshErrorKind kind) noexcept {
  static constexpr std::string_view kNames[] = {
      "Transport",           "Disconnected",          "NoCommonAlgorithm",
      "Dns",                 "NetworkUnreachable",    "LocalNetworkPermission",
      "GatewayForwardingDenied", "GatewayTargetUnreachable", "GatewayBusy",
      "ConnectionRefused",   "Timeout",               "PromptExpired",
      "Cancelled",           "NeedsUser",             "HostKeyRejected",
      "HostKeyChanged",      "HostKeyRevoked",        "StrictHostKeyUnknown",
      "StrictHostKeyChanged", "HostStore",            "AuthFailed",
      "UnexpectedSignRequest", "SignFailed",          "DevicePinRejected",
      "DevicePinLocked",     "KeyLoginUnavailable",   "KeyInvalidated",
      "SignerNotInteractive", "SignCancelled",        "SecurityKeyMissing",
      "OtherKeyChosen",      "Config",                "ProxyCommandFailed",
      "Unsupported"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "Transport";
}

std::string debug_text(const SshError& e) {
  const auto name = kind_name(e.kind);
  switch (e.kind) {
    case SshErrorKind::StrictHostKeyUnknown:
    case SshErrorKind::StrictHostKeyChanged:
      return fmt::format("{} {{ host: {:?}, key: HostKeyInfo {{ algorithm: {:?}, fingerprint: {:?} }} }}", name,
                         e.host, e.key.algorithm, e.key.fingerprint);
    case SshErrorKind::AuthFailed: return fmt::format("{} {{ attempts: {} }}", name, e.attempts);
    case SshErrorKind::ProxyCommandFailed:
      return fmt::format("{} {{ exit_code: {}, stderr_tail: {:?} }}", name,
                         e.exit_code ? fmt::format("Some({})", *e.exit_code) : std::string("None"), e.stderr_tail);
    case SshErrorKind::Unsupported: return fmt::format("{} {{ feature: {:?} }}", name, e.feature);
    default: return std::string(name);
  }
}

SshError from_protocol(const proto::Error& e) {
  using K = proto::ErrorKind;
  switch (e.kind) {
    case K::Disconnected:
    case K::HangUp:
    case K::Closed: return SshError::of(SshErrorKind::Disconnected);
    case K::Timeout: return SshError::of(SshErrorKind::Timeout);
    case K::NoCommonAlgorithm: return SshError::of(SshErrorKind::NoCommonAlgorithm);
    case K::HostKeyRejected: return SshError::of(SshErrorKind::HostKeyRejected);
    case K::AuthFailed: return SshError::auth_failed(0);
    case K::Refused:
    case K::Protocol:
    case K::Other: break;
  }
  return SshError::of(SshErrorKind::Transport);
}

}  // namespace korvane::ssh
