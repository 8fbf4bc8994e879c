#pragma once
// A test sshd's ed25519 host key trusted in the host book's vault, as a
// known-hosts entry for its loopback address and port would be.
#include "common/coded_error.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/sshd_known_record.h"
#include "core/hostbook/tests/run_on_core.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/public_key.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook::testing {

inline Result<void> trust_sshd_host_key(HostBook& book, const korvane::testsupport::Sshd& sshd) {
  auto record = sshd_known_record(sshd);
  if (!record) return fail_core(ErrorCode::invalid_input);
  const vault::records::KnownRecord known = std::move(*record);
  return run(book.with_vault([&](vault::storage::Storage& st) -> Result<void> {
    auto r = vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) { return trust::put_record(vd, known.id, known); });
    if (!r) return fail(CodedError::from_vault(r.error()));
    return {};
  }));
}

}  // namespace korvane::core::hostbook::testing
