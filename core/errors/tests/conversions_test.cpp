#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "common/coded_error.h"
#include "common/crypto/error.h"
#include "keys/error.h"
#include "ssh/proto/error.h"
#include "vault/crdt/error.h"

namespace korvane {
namespace {

using EC = ErrorCode;

// Every conversion result is a plain "core.<code>" error.
void expect_core(const CodedError& e, EC code, const std::string& what) {
  EXPECT_EQ(e.code, code) << what;
  EXPECT_EQ(e.key, "core." + std::string(code_text(code))) << what;
  EXPECT_EQ(e.retryable, code_retryable(code)) << what;
  EXPECT_TRUE(e.details.empty()) << what;
}

// One row per kind of a component error: the kind and the code it becomes.
template <class K, std::size_t N, class Convert>
void expect_table(const std::pair<K, EC> (&rows)[N], Convert convert) {
  for (const auto& [kind, code] : rows) expect_core(convert(kind), code, std::to_string(static_cast<int>(kind)));
}

TEST(CoreConversions, Ssh) {
  using K = ssh::proto::ErrorKind;
  const std::pair<K, EC> rows[] = {
      {K::Disconnected, EC::connection_lost},  {K::HangUp, EC::connection_lost},
      {K::Timeout, EC::timeout},               {K::NoCommonAlgorithm, EC::no_common_algorithm},
      {K::HostKeyRejected, EC::host_key_rejected}, {K::Protocol, EC::protocol_error},
      {K::Closed, EC::connection_lost},        {K::Refused, EC::remote_failed},
      {K::AuthFailed, EC::auth_failed},        {K::Other, EC::protocol_error},
  };
  expect_table(rows, [](K k) { return CodedError::from_ssh(ssh::proto::Error{k, 0, "text"}); });
}

TEST(CoreConversions, SshDropsReasonAndMessage) {
  const auto plain = CodedError::from_ssh(ssh::proto::Error{ssh::proto::ErrorKind::Disconnected, 0, ""});
  const auto with = CodedError::from_ssh(
      ssh::proto::Error{ssh::proto::ErrorKind::Disconnected, ssh::proto::kDisconnectByApplication, "bye"});
  EXPECT_EQ(with.key, plain.key);
  EXPECT_EQ(with.details, plain.details);
}

TEST(CoreConversions, Keys) {
  using K = keys::KeysErrc;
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
  };
  expect_table(rows, [](K k) { return CodedError::from_keys(keys::KeysError{k, "text"}); });
}

TEST(CoreConversions, Crypto) {
  using K = crypto::CryptoErrc;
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
