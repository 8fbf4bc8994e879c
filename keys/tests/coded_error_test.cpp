// The codes of the keys library's failures. This binary links the keys library
// and what is below it, nothing above.
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "common/tests/coded_checks.h"
#include "keys/error.h"

namespace korvane {
namespace {

using EC = ErrorCode;

TEST(KeysCodedError, EveryKind) {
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
      {K::cancelled, EC::cancelled},
  };
  // Nothing of the message travels with the code.
  testing::expect_core_table(rows, [](K k) { return CodedError::from_keys(keys::KeysError{k, "text"}); });
}

}  // namespace
}  // namespace korvane
