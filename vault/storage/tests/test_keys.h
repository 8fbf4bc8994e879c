/*
 * Derives a full set of local keys from 32 bytes filled with one seed value and two fixed record
 * ids, so equal seeds give equal inputs.
 */
#pragma once
// Fixed keys for storage tests.
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::test_access {

inline key_tree::LocalKeys test_keys(std::uint8_t seed = 7) {
  std::array<std::uint8_t, 32> lmk{};
  lmk.fill(seed);
  RecordId vault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
  RecordId device = *RecordId::parse("01890a5d-ac96-7b3c-9b2e-0c1d2e3f4a5c");
  return key_tree::derive_local_keys(lmk, vault, device);
}

}  // namespace korvane::vault::test_access
