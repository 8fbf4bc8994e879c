// The codes of the crypto layer's failures. This binary links the crypto
// library and the base, nothing above.
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "common/crypto/error.h"
#include "common/tests/coded_checks.h"

namespace korvane {
namespace {

using EC = ErrorCode;

TEST(CryptoCodedError, EveryKind) {
  using K = crypto::CryptoErrc;
  const std::pair<K, EC> rows[] = {
      {K::invalid_argument, EC::internal},     {K::invalid_key, EC::invalid_input},
      {K::invalid_encoding, EC::invalid_input}, {K::verify_failed, EC::data_integrity},
      {K::auth_failed, EC::data_integrity},    {K::weak_shared_secret, EC::protocol_error},
      {K::random_failed, EC::internal},        {K::backend, EC::internal},
  };
  testing::expect_core_table(rows, [](K k) { return CodedError::from_crypto(crypto::CryptoError{k, "text"}); });
}

}  // namespace
}  // namespace korvane
