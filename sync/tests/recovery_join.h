#pragma once
// A second device joined by the recovery words straight from a member's
// vault, as if it had read them from the target: the member's document, its
// access record and the generation's keys, then the join itself.
#include <memory>
#include <string>

#include "sync/membership/access.h"
#include "sync/membership/join.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/unlock/access.h"

namespace korvane::sync::testing {

inline vault::VaultResult<std::unique_ptr<vault::storage::Storage>> join_by_recovery(
    vault::storage::Storage& member, vault::storage::Storage& joining, const vault::unlock::UnlockCredential& credential) {
  namespace m = membership;
  std::string phrase;
  for (const auto& w : vault::test_access::recovery_words(member)) phrase += (phrase.empty() ? "" : " ") + w;
  m::JoinMaterial jm;
  jm.blobs.push_back(SecretBytes(member.vdoc().doc.export_snapshot()));
  jm.access = TRY(m::wrap_current_for_access(member, 1, std::nullopt));
  jm.vault_id = member.header().vault_id;
  jm.joined_at = 1700000010000;
  auto key = TRY(vault::unlock::open_with_recovery(jm.access, phrase));
  jm.material.generation = key.generation;
  jm.material.vk = m::Key32(key.key_material.span().first(32));
  jm.material.fk = m::Key32(key.key_material.span().subspan(32, 32));
  jm.method = m::JoinMethod::recovery;
  return m::complete_join(joining, credential, std::move(jm), {"Laptop", "linux"});
}

}  // namespace korvane::sync::testing
