#pragma once
// The one error value of the SSH layer: dialling, the handshake, the host-key
// check, sign-in, agent and security-key signing, the proxy command. It carries
// no message text; CodedError::from_ssh (ssh/error.cpp) gives the user's code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "ssh/proto/error.h"

namespace korvane::ssh {

// A server host key as host-key questions and the strict errors show it.
struct HostKeyInfo {
  std::string algorithm;
  std::string fingerprint;
  bool operator==(const HostKeyInfo&) const = default;
};

enum class SshErrorKind : std::uint8_t {
  Transport,
  Disconnected,
  NoCommonAlgorithm,
  Dns,
  NetworkUnreachable,
  LocalNetworkPermission,
  GatewayForwardingDenied,
  GatewayTargetUnreachable,
  GatewayBusy,
  ConnectionRefused,
  Timeout,
  PromptExpired,
  Cancelled,
  NeedsUser,
  HostKeyRejected,
  HostKeyChanged,
  HostKeyRevoked,
  StrictHostKeyUnknown,  // host, key
  StrictHostKeyChanged,  // host, key
  HostStore,
  AuthFailed,            // attempts
  UnexpectedSignRequest,
  SignFailed,
  DevicePinRejected,
  DevicePinLocked,
  KeyLoginUnavailable,
  KeyInvalidated,
  SignerNotInteractive,
  SignCancelled,
  SecurityKeyMissing,
  OtherKeyChosen,
  Config,
  ProxyCommandFailed,    // exit_code, stderr_tail
  Unsupported,           // feature
};

struct SshError {
  SshErrorKind kind = SshErrorKind::Transport;
  // StrictHostKeyUnknown / StrictHostKeyChanged
  std::string host;
  HostKeyInfo key;
  // HostKeyChanged / StrictHostKeyChanged: the keys trusted before, for the review
  std::vector<HostKeyInfo> previous;
  // AuthFailed
  std::uint8_t attempts = 0;
  // AuthFailed with nothing offered: the id text of a key the host signs in
  // with that this device does not hold. The missing key is then the cause,
  // not the server.
  std::string unavailable_key;
  // SignFailed, and AuthFailed when nothing else signed in: "tpm" when the
  // TPM that holds a key could not be reached (no signature was made).
  std::string unavailable_device;
  // ProxyCommandFailed
  std::optional<std::int32_t> exit_code;
  std::string stderr_tail;
  // Unsupported: a constant text naming the feature
  std::string_view feature;
  // The caller's name for the hop of a chain that failed (ChainHop::station); empty: not named.
  std::string station;

  static SshError of(SshErrorKind k) { return SshError{.kind = k}; }
  static SshError strict_unknown(std::string host, HostKeyInfo key) {
    return SshError{.kind = SshErrorKind::StrictHostKeyUnknown, .host = std::move(host), .key = std::move(key)};
  }
  static SshError strict_changed(std::string host, HostKeyInfo key) {
    return SshError{.kind = SshErrorKind::StrictHostKeyChanged, .host = std::move(host), .key = std::move(key)};
  }
  static SshError auth_failed(std::uint8_t attempts) {
    return SshError{.kind = SshErrorKind::AuthFailed, .attempts = attempts};
  }
  static SshError proxy_failed(std::optional<std::int32_t> code, std::string tail) {
    return SshError{.kind = SshErrorKind::ProxyCommandFailed, .exit_code = code, .stderr_tail = std::move(tail)};
  }
  static SshError unsupported(std::string_view feature) {
    return SshError{.kind = SshErrorKind::Unsupported, .feature = feature};
  }
  bool operator==(const SshError&) const = default;
};

// The feature of an Unsupported error for a key file that belongs to a security key.
inline constexpr std::string_view kSecurityKeyFileFeature = "security key file";
// The coded error's key when this computer's TPM cannot be reached.
inline constexpr std::string_view kTpmUnavailable = "tpm.unavailable";

template <class T>
using SshResult = Expected<T, SshError>;

inline std::unexpected<SshError> fail(SshErrorKind kind) { return std::unexpected(SshError::of(kind)); }
inline std::unexpected<SshError> fail(SshError e) { return std::unexpected(std::move(e)); }

// The variant's name as declared ("StrictHostKeyChanged").
std::string_view kind_name(SshErrorKind kind) noexcept;
// For diagnostic log lines only: the name and the fields by name.
std::string debug_text(const SshError& e);

// What a failure of the protocol layer means to the SSH layer.
SshError from_protocol(const proto::Error& e);

}  // namespace korvane::ssh
