// Conversions of the errors of ssh, keys, common/crypto and the CRDT document
// into CodedError. They are members of CodedError, but defined here: common
// cannot include those libraries, and the core is where their errors leave.
#include "common/coded_error.h"
#include "common/crypto/error.h"
#include "keys/error.h"
#include "ssh/error.h"
#include "vault/crdt/error.h"

namespace korvane {
namespace {

// The keys trusted before a change, one "algorithm fingerprint" a line, as detail "previous".
CodedError with_previous(CodedError c, const std::vector<ssh::HostKeyInfo>& previous) {
  // No entry at all rather than an empty one, so "previous" is present only when there was an
  // earlier key.
  if (previous.empty()) return c;
  std::string lines;
  // The newline goes in front of each line but the first, so the text has no trailing one.
  for (const auto& k : previous) lines += (lines.empty() ? "" : "\n") + k.algorithm + " " + k.fingerprint;
  return std::move(c).with_detail("previous", std::move(lines));
}

}  // namespace

// Most kinds become a bare code. Host key changes, the strict host key kinds, an expired prompt
// and a missing security key carry a key or details of their own; other fields, such as the
// attempt count or a proxy command's error output, are not copied.
CodedError CodedError::from_ssh(const ssh::SshError& e) {
  using K = ssh::SshErrorKind;
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // without a case.
  switch (e.kind) {
    case K::Transport: return core(ErrorCode::protocol_error);
    case K::Disconnected: return core(ErrorCode::connection_lost);
    case K::NoCommonAlgorithm: return core(ErrorCode::no_common_algorithm);
    case K::Dns: return core(ErrorCode::dns_failed);
    case K::NetworkUnreachable: return core(ErrorCode::network_unreachable);
    case K::LocalNetworkPermission: return core(ErrorCode::local_network_permission);
    case K::GatewayForwardingDenied: return core(ErrorCode::gateway_forwarding_denied);
    case K::GatewayTargetUnreachable: return core(ErrorCode::gateway_target_unreachable);
    case K::GatewayBusy: return core(ErrorCode::gateway_busy);
    case K::ConnectionRefused: return core(ErrorCode::connection_refused);
    case K::Timeout: return core(ErrorCode::timeout);
    // The result shares the code user_cancelled with NeedsUser; its key "core.prompt_expired"
    // tells them apart.
    case K::PromptExpired: return prompt_expired();
    case K::Cancelled: return core(ErrorCode::cancelled);
    case K::NeedsUser: return core(ErrorCode::user_cancelled);
    case K::HostKeyRejected: return core(ErrorCode::host_key_rejected);
    case K::HostKeyChanged: {
      CodedError c = core(ErrorCode::host_key_changed);
      // Without a fingerprint there is no key to show, so the plain code goes out and the previous
      // keys are left out too.
      if (e.key.fingerprint.empty()) return c;
      // What the server presented and what was trusted, for the key review.
      return with_previous(std::move(c).with_detail("host", e.host).with_detail("algorithm", e.key.algorithm)
                               .with_detail("fingerprint", e.key.fingerprint), e.previous);
    }
    case K::HostKeyRevoked: return core(ErrorCode::host_key_rejected);
    // The flag picks between unknown (false) and changed (true); only the changed form adds the
    // earlier keys.
    case K::StrictHostKeyUnknown: return strict_host_key(false, e.host, e.key.algorithm, e.key.fingerprint);
    case K::StrictHostKeyChanged:
      return with_previous(strict_host_key(true, e.host, e.key.algorithm, e.key.fingerprint), e.previous);
    case K::HostStore: return core(ErrorCode::local_io);
    case K::AuthFailed: return core(ErrorCode::auth_failed);
    case K::UnexpectedSignRequest:
    case K::SignFailed:
    case K::KeyLoginUnavailable:
    case K::KeyInvalidated: return core(ErrorCode::protocol_error);
    case K::DevicePinRejected: return core(ErrorCode::device_pin_rejected);
    case K::DevicePinLocked: return core(ErrorCode::device_pin_locked);
    case K::SignerNotInteractive: return core(ErrorCode::key_unavailable);
    case K::SignCancelled:
    case K::OtherKeyChosen: return core(ErrorCode::user_cancelled);
    // with_key replaces the text key only; the code stays security_key_error.
    case K::SecurityKeyMissing: return core(ErrorCode::security_key_error).with_key("fido.no_device");
    case K::Config: return core(ErrorCode::invalid_input);
    case K::ProxyCommandFailed: return core(ErrorCode::network_unreachable);
    case K::Unsupported:
      // The feature name only picks a more exact code here and is not passed on itself.
      if (e.feature == ssh::kSecurityKeyFileFeature) return core(ErrorCode::security_key_file_unsupported);
      return core(ErrorCode::unsupported);
  }
  // Reached only by a value outside the listed kinds; the other conversions fall back to internal
  // instead.
  return core(ErrorCode::protocol_error);
}

// Only the kind is read; the error's text is not passed on.
CodedError CodedError::from_keys(const keys::KeysError& e) {
  using K = keys::KeysErrc;
  switch (e.kind) {
    case K::invalid_encoding:
    case K::trailing_bytes:
    case K::too_long:
    case K::invalid_key:
    case K::damaged:
    case K::key_too_small:
    case K::certificate_type:
    case K::certificate_key:
    case K::invalid_argument: return core(ErrorCode::invalid_input);
    case K::unsupported_type:
    case K::unsupported_cipher:
    case K::unsupported_kdf: return core(ErrorCode::unsupported);
    case K::passphrase_required:
    case K::wrong_passphrase:
    case K::no_private_key:
    // not_yet_valid can pass with time, so it counts as unavailable; expired cannot, and becomes
    // key_invalidated.
    case K::not_yet_valid: return core(ErrorCode::key_unavailable);
    case K::expired: return core(ErrorCode::key_invalidated);
    case K::verify_failed: return core(ErrorCode::data_integrity);
    case K::host_store: return core(ErrorCode::local_io);
    case K::cancelled: return core(ErrorCode::cancelled);
    // Leaves the switch for internal() below, which also serves values outside the enum.
    case K::backend: break;
  }
  return internal();
}

CodedError CodedError::from_crypto(const crypto::CryptoError& e) {
  using K = crypto::CryptoErrc;
  switch (e.code) {
    case K::invalid_key:
    case K::invalid_encoding: return core(ErrorCode::invalid_input);
    // auth_failed ends as data_integrity here, unlike AuthFailed of ssh, which keeps the code
    // auth_failed.
    case K::verify_failed:
    case K::auth_failed: return core(ErrorCode::data_integrity);
    // Only a peer hands over a degenerate public value.
    case K::weak_shared_secret: return core(ErrorCode::protocol_error);
    // Wrong lengths are our own fault; the rest is the system's.
    case K::invalid_argument:
    case K::random_failed:
    case K::backend: break;
  }
  return internal();
}

// Each listed kind returns from inside the switch, so unlike keys and crypto no known kind ends as
// internal.
CodedError CodedError::from_crdt(const vault::crdt::CrdtError& e) {
  using K = vault::crdt::CrdtErrc;
  switch (e.code) {
    case K::Malformed:
    case K::KindMismatch:
    case K::Detached: return core(ErrorCode::vault_corrupt);
    case K::UnsupportedVersion: return core(ErrorCode::update_required);
    case K::InvalidValue: return core(ErrorCode::invalid_input);
    case K::UnknownFrontier:
    case K::HistoryCompacted: return core(ErrorCode::sync_state);
    case K::LimitExceeded: return core(ErrorCode::resource_exhausted);
  }
  return internal();
}

}  // namespace korvane
