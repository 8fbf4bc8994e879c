// The codes the user reads for the SSH layer's failures. This binary links the
// ssh library and what is below it, nothing above.
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "common/tests/coded_checks.h"
#include "ssh/error.h"

namespace korvane {
namespace {

using EC = ErrorCode;
using K = ssh::SshErrorKind;
using testing::expect_core_table;

TEST(SshCodedError, WhatTheUserReads) {
  const std::pair<K, EC> rows[] = {
      // Reaching the host.
      {K::Dns, EC::dns_failed},
      {K::NetworkUnreachable, EC::network_unreachable},
      {K::LocalNetworkPermission, EC::local_network_permission},
      {K::ConnectionRefused, EC::connection_refused},
      {K::Timeout, EC::timeout},
      // A proxy command that dies is a way to the host that failed.
      {K::ProxyCommandFailed, EC::network_unreachable},
      {K::GatewayForwardingDenied, EC::gateway_forwarding_denied},
      {K::GatewayTargetUnreachable, EC::gateway_target_unreachable},
      {K::GatewayBusy, EC::gateway_busy},
      // The connection itself.
      {K::Disconnected, EC::connection_lost},
      {K::NoCommonAlgorithm, EC::no_common_algorithm},
      {K::Transport, EC::protocol_error},
      // The host's key: a revoked key is refused like any other.
      {K::HostKeyRejected, EC::host_key_rejected},
      {K::HostKeyRevoked, EC::host_key_rejected},
      {K::HostKeyChanged, EC::host_key_changed},
      {K::HostStore, EC::local_io},
      // Signing in.
      {K::AuthFailed, EC::auth_failed},
      {K::DevicePinRejected, EC::device_pin_rejected},
      {K::DevicePinLocked, EC::device_pin_locked},
      {K::SignerNotInteractive, EC::key_unavailable},
      // The user's own choices are not failures to retry.
      {K::NeedsUser, EC::user_cancelled},
      {K::SignCancelled, EC::user_cancelled},
      {K::OtherKeyChosen, EC::user_cancelled},
      {K::Cancelled, EC::cancelled},
      {K::Config, EC::invalid_input},
      {K::Unsupported, EC::unsupported},
  };
  expect_core_table(rows, [](K k) { return CodedError::from_ssh(ssh::SshError::of(k)); });
}

TEST(SshCodedError, ResultsWithTheirOwnKeyOrDetails) {
  const auto expired = CodedError::from_ssh(ssh::SshError::of(K::PromptExpired));
  EXPECT_EQ(expired.code, EC::user_cancelled);
  EXPECT_EQ(expired.key, "core.prompt_expired");
  EXPECT_FALSE(expired.retryable);

  const auto changed = CodedError::from_ssh(ssh::SshError::strict_changed("h", {"ssh-ed25519", "SHA256:F"}));
  EXPECT_EQ(changed.code, EC::host_key_changed);
  EXPECT_EQ(changed.key, "ssh.strict_host_key_changed");
  EXPECT_EQ(changed.details, (CodedError::Details{{"host", "h"}, {"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:F"}}));
  // The keys trusted before travel with a change, one a line.
  auto before = ssh::SshError::strict_changed("h", {"ssh-ed25519", "SHA256:F"});
  before.previous = {{"ssh-ed25519", "SHA256:A"}, {"ssh-rsa", "SHA256:B"}};
  EXPECT_EQ(CodedError::from_ssh(before).detail("previous"), "ssh-ed25519 SHA256:A\nssh-rsa SHA256:B");
  before.kind = K::HostKeyChanged;
  EXPECT_EQ(CodedError::from_ssh(before).detail("previous"), "ssh-ed25519 SHA256:A\nssh-rsa SHA256:B");
  EXPECT_EQ(CodedError::from_ssh(before).detail("fingerprint"), "SHA256:F");
  const auto unknown = CodedError::from_ssh(ssh::SshError::strict_unknown("h", {"ssh-rsa", "SHA256:G"}));
  EXPECT_EQ(unknown.code, EC::host_key_rejected);
  EXPECT_EQ(unknown.key, "ssh.strict_host_key_unknown");
  EXPECT_EQ(unknown.detail("fingerprint"), "SHA256:G");

  // A changed key that was presented carries it for the key review.
  auto presented = ssh::SshError::of(K::HostKeyChanged);
  presented.host = "h";
  presented.key = {"ssh-ed25519", "SHA256:N"};
  const auto review = CodedError::from_ssh(presented);
  EXPECT_EQ(review.key, "core.host_key_changed");
  EXPECT_EQ(review.details, (CodedError::Details{{"host", "h"}, {"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:N"}}));

  const auto missing = CodedError::from_ssh(ssh::SshError::of(K::SecurityKeyMissing));
  EXPECT_EQ(missing.code, EC::security_key_error);
  EXPECT_EQ(missing.key, "fido.no_device");
  EXPECT_FALSE(missing.retryable);
  EXPECT_TRUE(missing.details.empty());

  EXPECT_EQ(CodedError::from_ssh(ssh::SshError::unsupported(ssh::kSecurityKeyFileFeature)).code,
            EC::security_key_file_unsupported);

  // Data that must not reach the user: only the code does.
  EXPECT_EQ(CodedError::from_ssh(ssh::SshError::auth_failed(3)).key, CodedError::from_ssh(ssh::SshError::auth_failed(0)).key);
  const auto proxy = CodedError::from_ssh(ssh::SshError::proxy_failed(1, "secret stderr"));
  EXPECT_TRUE(proxy.details.empty());
  EXPECT_TRUE(CodedError::from_ssh(ssh::SshError::unsupported("jump probe")).details.empty());
}

TEST(SshErrors, DebugTextNamesTheFields) {
  EXPECT_EQ(ssh::debug_text(ssh::SshError::of(K::Dns)), "Dns");
  EXPECT_EQ(ssh::debug_text(ssh::SshError::auth_failed(2)), "AuthFailed { attempts: 2 }");
  EXPECT_EQ(ssh::debug_text(ssh::SshError::proxy_failed(std::nullopt, "x")),
            "ProxyCommandFailed { exit_code: None, stderr_tail: \"x\" }");
  EXPECT_EQ(ssh::kind_name(K::Unsupported), "Unsupported");
  // The protocol layer's failures keep their meaning.
  EXPECT_EQ(ssh::from_protocol({ssh::proto::ErrorKind::HangUp, 0, ""}).kind, K::Disconnected);
  EXPECT_EQ(ssh::from_protocol({ssh::proto::ErrorKind::NoCommonAlgorithm, 0, ""}).kind, K::NoCommonAlgorithm);
  EXPECT_EQ(ssh::from_protocol({ssh::proto::ErrorKind::Protocol, 0, "bad mac"}).kind, K::Transport);
}

}  // namespace
}  // namespace korvane
