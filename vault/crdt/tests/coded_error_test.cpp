// The codes of the document layer's failures. The vault's test binary links the
// vault and what is below it, nothing above.
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "common/tests/coded_checks.h"
#include "vault/crdt/error.h"

namespace korvane {
namespace {

using EC = ErrorCode;

TEST(CrdtCodedError, EveryKind) {
  using K = vault::crdt::CrdtErrc;
  const std::pair<K, EC> rows[] = {
      {K::Malformed, EC::vault_corrupt},        {K::UnsupportedVersion, EC::update_required},
      {K::KindMismatch, EC::vault_corrupt},     {K::Detached, EC::vault_corrupt},
      {K::InvalidValue, EC::invalid_input},     {K::UnknownFrontier, EC::sync_state},
      {K::HistoryCompacted, EC::sync_state},    {K::LimitExceeded, EC::resource_exhausted},
  };
  testing::expect_core_table(rows, [](K k) { return CodedError::from_crdt(vault::crdt::CrdtError{k, "text"}); });
}

}  // namespace
}  // namespace korvane
