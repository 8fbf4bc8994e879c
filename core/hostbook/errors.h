#pragma once
// How the host book hands vault failures out: always as CodedError.
#include "common/coded_error.h"
#include "common/component_errors/vault_error.h"

namespace korvane::core::hostbook {

// CodedError::from_vault, except that a trust state that changed while the
// user decided is a retryable conflict ("core.host_trust_changed", code
// already_exists, next action retry), not a corrupt vault: it is a harmless
// race with another writer, and asking again resolves it.
CodedError to_coded(const vault::VaultError& e);

template <class T>
Result<T> to_result(Expected<T, vault::VaultError> r) {
  if (!r) return fail(to_coded(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace korvane::core::hostbook
