#pragma once
// A test sshd's ed25519 host key trusted in the host book's vault, as a
// known-hosts entry for its loopback address and port would be.
#include "common/coded_error.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/run_on_core.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/public_key.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook::testing {

inline Result<void> trust_sshd_host_key(HostBook& book, const korvane::testsupport::Sshd& sshd) {
  auto line = keys::parse_public_key_line(korvane::testsupport::read_file(sshd.host_public_key("ed25519")));
  if (!line) return fail_core(ErrorCode::invalid_input);
  vault::records::KnownRecord known;
  known.id = RecordId::make();
  known.host_patterns = {"[127.0.0.1]:" + std::to_string(sshd.port())};
  known.key_type = "ssh-ed25519";
  known.public_key = keys::encode_public_key(line->key);
  known.source = "manual";
  return run(book.with_vault([&](vault::storage::Storage& st) -> Result<void> {
    auto r = vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) { return trust::put_record(vd, known.id, known); });
    if (!r) return fail(CodedError::from_vault(r.error()));
    return {};
  }));
}

}  // namespace korvane::core::hostbook::testing
