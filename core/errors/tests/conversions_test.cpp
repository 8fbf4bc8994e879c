/*
 * Checks how errors of the ssh, keys, crypto and CRDT components turn into CodedError. Tables pair
 * a kind with the code it must become; expect_table feeds each kind through a conversion and
 * expect_core checks that the result is a plain core error. Results with a key or details of their
 * own are checked by hand in SshSpecialResults. SshErrors stands apart and covers the debug text
 * and the mapping of protocol errors to ssh kinds.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "common/coded_error.h"
#include "common/crypto/error.h"
#include "keys/error.h"
#include "ssh/error.h"
#include "vault/crdt/error.h"

namespace korvane {
namespace {

using EC = ErrorCode;

// Every conversion result is a plain "core.<code>" error.
void expect_core(const CodedError& e, EC code, const std::string& what) {
  // EXPECT does not stop the test, so one wrong row does not hide the rows after it.
  EXPECT_EQ(e.code, code) << what;
  // Keeps kinds with their own key out of the tables: an expired prompt has the code
  // user_cancelled but the key "core.prompt_expired".
  EXPECT_EQ(e.key, "core." + std::string(code_text(code))) << what;
  EXPECT_EQ(e.retryable, code_retryable(code)) << what;
  // Also shows that the text inside a component error does not end up in the details.
  EXPECT_TRUE(e.details.empty()) << what;
}

// One row per kind of a component error: the kind and the code it becomes.
template <class K, std::size_t N, class Convert>
void expect_table(const std::pair<K, EC> (&rows)[N], Convert convert) {
  // The number of the kind is the message, since it tells which row of the loop failed. N comes
  // from the array itself.
  for (const auto& [kind, code] : rows) expect_core(convert(kind), code, std::to_string(static_cast<int>(kind)));
}

TEST(CoreConversions, Ssh) {
  using K = ssh::SshErrorKind;
  // Four kinds that from_ssh handles are left out because they would fail expect_core:
  // PromptExpired, StrictHostKeyUnknown, StrictHostKeyChanged and SecurityKeyMissing.
  // HostKeyChanged fits only while its error has an empty fingerprint; with one, from_ssh adds
  // details.
  const std::pair<K, EC> rows[] = {
      {K::Transport, EC::protocol_error},
      {K::Disconnected, EC::connection_lost},
      {K::NoCommonAlgorithm, EC::no_common_algorithm},
      {K::Dns, EC::dns_failed},
      {K::NetworkUnreachable, EC::network_unreachable},
      {K::LocalNetworkPermission, EC::local_network_permission},
      {K::GatewayForwardingDenied, EC::gateway_forwarding_denied},
      {K::GatewayTargetUnreachable, EC::gateway_target_unreachable},
      {K::GatewayBusy, EC::gateway_busy},
      {K::ConnectionRefused, EC::connection_refused},
      {K::Timeout, EC::timeout},
      {K::Cancelled, EC::cancelled},
      {K::NeedsUser, EC::user_cancelled},
      {K::HostKeyRejected, EC::host_key_rejected},
      {K::HostKeyChanged, EC::host_key_changed},
      {K::HostKeyRevoked, EC::host_key_rejected},
      {K::HostStore, EC::local_io},
      {K::AuthFailed, EC::auth_failed},
      {K::UnexpectedSignRequest, EC::protocol_error},
      {K::SignFailed, EC::protocol_error},
      {K::DevicePinRejected, EC::device_pin_rejected},
      {K::DevicePinLocked, EC::device_pin_locked},
      {K::KeyLoginUnavailable, EC::protocol_error},
      {K::KeyInvalidated, EC::protocol_error},
      {K::SignerNotInteractive, EC::key_unavailable},
      {K::SignCancelled, EC::user_cancelled},
      {K::OtherKeyChosen, EC::user_cancelled},
      {K::Config, EC::invalid_input},
      {K::ProxyCommandFailed, EC::network_unreachable},
      {K::Unsupported, EC::unsupported},
  };
  // The error is built from the kind alone, so Unsupported takes the general code and not the one
  // for security key files.
  expect_table(rows, [](K k) { return CodedError::from_ssh(ssh::SshError::of(k)); });
}

TEST(CoreConversions, SshSpecialResults) {
  const auto expired = CodedError::from_ssh(ssh::SshError::of(ssh::SshErrorKind::PromptExpired));
  EXPECT_EQ(expired.code, EC::user_cancelled);
  EXPECT_EQ(expired.key, "core.prompt_expired");
  EXPECT_FALSE(expired.retryable);

  const auto changed = CodedError::from_ssh(ssh::SshError::strict_changed("h", {"ssh-ed25519", "SHA256:F"}));
  EXPECT_EQ(changed.code, EC::host_key_changed);
  EXPECT_EQ(changed.key, "ssh.strict_host_key_changed");
  // Compares the whole set: with no earlier keys there must be no "previous" entry, not even an
  // empty one.
  EXPECT_EQ(changed.details, (CodedError::Details{{"host", "h"}, {"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:F"}}));
  // The keys trusted before travel with a change, one a line.
  auto before = ssh::SshError::strict_changed("h", {"ssh-ed25519", "SHA256:F"});
  // Two keys are needed to show the separator: a newline between the entries and none at the end.
  before.previous = {{"ssh-ed25519", "SHA256:A"}, {"ssh-rsa", "SHA256:B"}};
  EXPECT_EQ(CodedError::from_ssh(before).detail("previous"), "ssh-ed25519 SHA256:A\nssh-rsa SHA256:B");
  // Only the kind changes, so the same keys now go through the HostKeyChanged branch, which builds
  // its details itself instead of through strict_host_key.
  before.kind = ssh::SshErrorKind::HostKeyChanged;
  EXPECT_EQ(CodedError::from_ssh(before).detail("previous"), "ssh-ed25519 SHA256:A\nssh-rsa SHA256:B");
  EXPECT_EQ(CodedError::from_ssh(before).detail("fingerprint"), "SHA256:F");
  // An unknown host key counts as rejected, while the changed one above has a code of its own.
  const auto unknown = CodedError::from_ssh(ssh::SshError::strict_unknown("h", {"ssh-rsa", "SHA256:G"}));
  EXPECT_EQ(unknown.code, EC::host_key_rejected);
  EXPECT_EQ(unknown.key, "ssh.strict_host_key_unknown");
  EXPECT_EQ(unknown.detail("fingerprint"), "SHA256:G");

  const auto missing = CodedError::from_ssh(ssh::SshError::of(ssh::SshErrorKind::SecurityKeyMissing));
  EXPECT_EQ(missing.code, EC::security_key_error);
  // with_key has replaced the usual "core." key, so this kind cannot sit in the table.
  EXPECT_EQ(missing.key, "fido.no_device");
  EXPECT_FALSE(missing.retryable);
  EXPECT_TRUE(missing.details.empty());

  // Data that must not reach the user: only the code does.
  EXPECT_EQ(CodedError::from_ssh(ssh::SshError::auth_failed(3)).key, CodedError::from_ssh(ssh::SshError::auth_failed(0)).key);
  // The command's error output may show in debug_text but must not reach a CodedError.
  const auto proxy = CodedError::from_ssh(ssh::SshError::proxy_failed(1, "secret stderr"));
  EXPECT_TRUE(proxy.details.empty());
  EXPECT_TRUE(CodedError::from_ssh(ssh::SshError::unsupported("jump probe")).details.empty());
}

TEST(SshErrors, DebugTextNamesTheFields) {
  // A kind without fields prints as its bare name; the next two cases add fields in braces.
  EXPECT_EQ(ssh::debug_text(ssh::SshError::of(ssh::SshErrorKind::Dns)), "Dns");
  EXPECT_EQ(ssh::debug_text(ssh::SshError::auth_failed(2)), "AuthFailed { attempts: 2 }");
  // A missing exit code prints as None, and the text is quoted.
  EXPECT_EQ(ssh::debug_text(ssh::SshError::proxy_failed(std::nullopt, "x")),
            "ProxyCommandFailed { exit_code: None, stderr_tail: \"x\" }");
  EXPECT_EQ(ssh::kind_name(ssh::SshErrorKind::Unsupported), "Unsupported");
  // The protocol layer's failures keep their meaning.
  EXPECT_EQ(ssh::from_protocol({ssh::proto::ErrorKind::HangUp, 0, ""}).kind, ssh::SshErrorKind::Disconnected);
  EXPECT_EQ(ssh::from_protocol({ssh::proto::ErrorKind::NoCommonAlgorithm, 0, ""}).kind,
            ssh::SshErrorKind::NoCommonAlgorithm);
  EXPECT_EQ(ssh::from_protocol({ssh::proto::ErrorKind::Protocol, 0, "bad mac"}).kind, ssh::SshErrorKind::Transport);
}

TEST(CoreConversions, Keys) {
  using K = keys::KeysErrc;
  // Each kind listed in from_keys has a row. Only backend is expected as internal, since it breaks
  // out of the switch.
  const std::pair<K, EC> rows[] = {
      {K::invalid_encoding, EC::invalid_input},   {K::trailing_bytes, EC::invalid_input},
      {K::too_long, EC::invalid_input},           {K::unsupported_type, EC::unsupported},
      {K::invalid_key, EC::invalid_input},        {K::passphrase_required, EC::key_unavailable},
      {K::wrong_passphrase, EC::key_unavailable}, {K::unsupported_cipher, EC::unsupported},
      {K::unsupported_kdf, EC::unsupported},      {K::damaged, EC::invalid_input},
      {K::key_too_small, EC::invalid_input},      {K::verify_failed, EC::data_integrity},
      {K::certificate_type, EC::invalid_input},   {K::certificate_key, EC::invalid_input},
      {K::expired, EC::key_invalidated},          {K::not_yet_valid, EC::key_unavailable},
      {K::invalid_argument, EC::invalid_input},   {K::no_private_key, EC::key_unavailable},
      {K::host_store, EC::local_io},              {K::backend, EC::internal},
      {K::cancelled, EC::cancelled},
  };
  expect_table(rows, [](K k) { return CodedError::from_keys(keys::KeysError{k, "text"}); });
}

TEST(CoreConversions, Crypto) {
  using K = crypto::CryptoErrc;
  // Three rows expect internal: invalid_argument, random_failed and backend share the way out of
  // the switch in from_crypto.
  const std::pair<K, EC> rows[] = {
      {K::invalid_argument, EC::internal},     {K::invalid_key, EC::invalid_input},
      {K::invalid_encoding, EC::invalid_input}, {K::verify_failed, EC::data_integrity},
      {K::auth_failed, EC::data_integrity},    {K::weak_shared_secret, EC::protocol_error},
      {K::random_failed, EC::internal},        {K::backend, EC::internal},
  };
  expect_table(rows, [](K k) { return CodedError::from_crypto(crypto::CryptoError{k, "text"}); });
}

TEST(CoreConversions, Crdt) {
  using K = vault::crdt::CrdtErrc;
  // Covers each kind listed in from_crdt. A new kind needs a row of its own, as the table cannot
  // notice a gap.
  const std::pair<K, EC> rows[] = {
      {K::Malformed, EC::vault_corrupt},        {K::UnsupportedVersion, EC::update_required},
      {K::KindMismatch, EC::vault_corrupt},     {K::Detached, EC::vault_corrupt},
      {K::InvalidValue, EC::invalid_input},     {K::UnknownFrontier, EC::sync_state},
      {K::HistoryCompacted, EC::sync_state},    {K::LimitExceeded, EC::resource_exhausted},
  };
  expect_table(rows, [](K k) { return CodedError::from_crdt(vault::crdt::CrdtError{k, "text"}); });
}

}  // namespace
}  // namespace korvane
