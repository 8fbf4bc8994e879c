/*
 * Carries a failure through two translations: from_protocol turns a protocol-layer error into an
 * SshError, and CodedError::from_ssh turns an SshError into a code for the user. The second step
 * picks the code from the kind, sometimes refined by other fields, and then adds the station. Both
 * steps lose detail, since several kinds share one code. kind_name and debug_text stand beside
 * this path and render the SshError itself for diagnostics.
 */
#include "ssh/error.h"

#include <fmt/format.h>

#include "common/coded_error.h"

namespace korvane::ssh {

std::string_view kind_name(SshErrorKind kind) noexcept {
  // Indexed by the enum's numeric value, so the order must match the declaration of SshErrorKind:
  // Dns is 3 and kNames[3] is "Dns". A kind inserted in the enum but not here shifts the names
  // after it.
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
  // A value past the end of the table reads as "Transport" rather than indexing out of bounds.
  return i < std::size(kNames) ? kNames[i] : "Transport";
}

// Strings are printed with {:?}, which quotes and escapes them, so a line break in stderr_tail
// shows as \n and does not split the log line.
std::string debug_text(const SshError& e) {
  const auto name = kind_name(e.kind);
  switch (e.kind) {
    case SshErrorKind::StrictHostKeyUnknown:
    case SshErrorKind::StrictHostKeyChanged:
      return fmt::format("{} {{ host: {:?}, key: HostKeyInfo {{ algorithm: {:?}, fingerprint: {:?} }} }}", name,
                         e.host, e.key.algorithm, e.key.fingerprint);
    case SshErrorKind::AuthFailed:
      // The key is printed only when one is set, so its absence from the text means that none was
      // recorded.
      if (!e.unavailable_key.empty())
        return fmt::format("{} {{ attempts: {}, unavailable_key: {:?} }}", name, e.attempts, e.unavailable_key);
      return fmt::format("{} {{ attempts: {} }}", name, e.attempts);
    case SshErrorKind::ProxyCommandFailed:
      // The exit code is formatted first and inserted unquoted: code 1 with the tail "no route"
      // gives ProxyCommandFailed { exit_code: Some(1), stderr_tail: "no route" }.
      return fmt::format("{} {{ exit_code: {}, stderr_tail: {:?} }}", name,
                         e.exit_code ? fmt::format("Some({})", *e.exit_code) : std::string("None"), e.stderr_tail);
    case SshErrorKind::Unsupported: return fmt::format("{} {{ feature: {:?} }}", name, e.feature);
    // The remaining kinds print their name alone, even if fields such as station are filled.
    default: return std::string(name);
  }
}

// Only the kind is read; anything else the protocol error holds does not reach the SshError.
SshError from_protocol(const proto::Error& e) {
  using K = proto::ErrorKind;
  switch (e.kind) {
    case K::Disconnected:
    case K::HangUp:
    case K::Closed: return SshError::of(SshErrorKind::Disconnected);
    case K::Timeout: return SshError::of(SshErrorKind::Timeout);
    case K::NoCommonAlgorithm: return SshError::of(SshErrorKind::NoCommonAlgorithm);
    case K::HostKeyRejected: return SshError::of(SshErrorKind::HostKeyRejected);
    // No attempt count is taken from the protocol error, so it is 0. The unavailable_ fields stay
    // empty, which makes from_ssh answer with plain auth_failed.
    case K::AuthFailed: return SshError::auth_failed(0);
    // These leave the switch and become Transport, as does a value outside the enum.
    case K::Refused:
    case K::Protocol:
    case K::Other: break;
  }
  return SshError::of(SshErrorKind::Transport);
}

}  // namespace korvane::ssh

namespace korvane {
namespace {

// The keys trusted before a change, one "algorithm fingerprint" a line, as detail "previous".
CodedError with_previous(CodedError c, const std::vector<ssh::HostKeyInfo>& previous) {
  // With no earlier keys the detail is left out altogether, not added as an empty text.
  if (previous.empty()) return c;
  std::string lines;
  // The line break goes before each entry except the first, so two keys give "alg1 fp1\nalg2 fp2"
  // with none at the end.
  for (const auto& k : previous) lines += (lines.empty() ? "" : "\n") + k.algorithm + " " + k.fingerprint;
  return std::move(c).with_detail("previous", std::move(lines));
}

// The error of the kind alone; the conversion adds where it happened.
CodedError from_ssh_kind(const ssh::SshError& e) {
  using K = ssh::SshErrorKind;
  // There is no default case, so a compiler that checks enum switches can point out a new kind
  // that has no code yet.
  switch (e.kind) {
    case K::Transport: return CodedError::core(ErrorCode::protocol_error);
    case K::Disconnected: return CodedError::core(ErrorCode::connection_lost);
    case K::NoCommonAlgorithm: return CodedError::core(ErrorCode::no_common_algorithm);
    case K::Dns: return CodedError::core(ErrorCode::dns_failed);
    case K::NetworkUnreachable: return CodedError::core(ErrorCode::network_unreachable);
    case K::LocalNetworkPermission: return CodedError::core(ErrorCode::local_network_permission);
    case K::GatewayForwardingDenied: return CodedError::core(ErrorCode::gateway_forwarding_denied);
    case K::GatewayTargetUnreachable: return CodedError::core(ErrorCode::gateway_target_unreachable);
    case K::GatewayBusy: return CodedError::core(ErrorCode::gateway_busy);
    case K::ConnectionRefused: return CodedError::core(ErrorCode::connection_refused);
    case K::Timeout: return CodedError::core(ErrorCode::timeout);
    case K::PromptExpired: return CodedError::prompt_expired();
    case K::Cancelled: return CodedError::core(ErrorCode::cancelled);
    case K::NeedsUser: return CodedError::core(ErrorCode::user_cancelled);
    case K::HostKeyRejected: return CodedError::core(ErrorCode::host_key_rejected);
    case K::HostKeyChanged: {
      CodedError c = CodedError::core(ErrorCode::host_key_changed);
      // An error built with SshError::of carries no key; it then gets the bare code without host,
      // algorithm or fingerprint details.
      if (e.key.fingerprint.empty()) return c;
      // What the server presented and what was trusted, for the key review.
      return with_previous(std::move(c).with_detail("host", e.host).with_detail("algorithm", e.key.algorithm)
                               .with_detail("fingerprint", e.key.fingerprint), e.previous);
    }
    case K::HostKeyRevoked: return CodedError::core(ErrorCode::host_key_rejected);
    // The flag tells the two strict errors apart: false for an unknown key, true for a changed
    // one. Only the changed case can have previous keys to list.
    case K::StrictHostKeyUnknown: return CodedError::strict_host_key(false, e.host, e.key.algorithm, e.key.fingerprint);
    case K::StrictHostKeyChanged:
      return with_previous(CodedError::strict_host_key(true, e.host, e.key.algorithm, e.key.fingerprint), e.previous);
    case K::HostStore: return CodedError::core(ErrorCode::local_io);
    case K::AuthFailed:
      // The order of these checks decides the answer: unavailable_device is looked at before
      // unavailable_key, so with "tpm" and a key both set the TPM is reported and the key's id is
      // not added.
      if (e.unavailable_device == "tpm") return CodedError::core(ErrorCode::key_unavailable).with_key(std::string(ssh::kTpmUnavailable));
      // "invalidated": the device answered, but no longer holds the key (the sign-in sets it).
      if (e.unavailable_device == "invalidated") return CodedError::core(ErrorCode::key_invalidated);
      // Reached when the device field named neither case above; the id goes along as detail "key"
      // so the missing key can be identified.
      if (!e.unavailable_key.empty())
        return CodedError::core(ErrorCode::key_unavailable).with_detail("key", e.unavailable_key);
      return CodedError::core(ErrorCode::auth_failed);
    case K::UnexpectedSignRequest:
    case K::SignFailed:
    case K::KeyLoginUnavailable:
    case K::KeyInvalidated: return CodedError::core(ErrorCode::protocol_error);
    case K::DevicePinRejected: return CodedError::core(ErrorCode::device_pin_rejected);
    case K::DevicePinLocked: return CodedError::core(ErrorCode::device_pin_locked);
    case K::SignerNotInteractive: return CodedError::core(ErrorCode::key_unavailable);
    case K::SignCancelled:
    case K::OtherKeyChosen: return CodedError::core(ErrorCode::user_cancelled);
    case K::SecurityKeyMissing: return CodedError::core(ErrorCode::security_key_error).with_key("fido.no_device");
    case K::Config: return CodedError::core(ErrorCode::invalid_input);
    // The exit code and stderr_tail are not passed on here; debug_text is what prints them.
    case K::ProxyCommandFailed: return CodedError::core(ErrorCode::network_unreachable);
    case K::Unsupported:
      // Compares the text, not the pointer, so the feature must equal kSecurityKeyFileFeature
      // exactly to get its own code; other features get the general one.
      if (e.feature == ssh::kSecurityKeyFileFeature) return CodedError::core(ErrorCode::security_key_file_unsupported);
      return CodedError::core(ErrorCode::unsupported);
  }
  // Reached only by a value that is not a declared kind, since each case above returns.
  return CodedError::core(ErrorCode::protocol_error);
}

}  // namespace

CodedError CodedError::from_ssh(const ssh::SshError& e) {
  CodedError c = from_ssh_kind(e);
  // The station is added after the kind is translated, so it applies to every kind and joins
  // details already set. An unnamed hop adds nothing.
  if (e.station.empty()) return c;
  return std::move(c).with_detail("station", e.station);
}

}  // namespace korvane
