// A key handle is committed with its record, only where the vault may be written.
#include "vault/doc/records_access.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/software_keys/tests/key_vault.h"
#include "vault/storage/journal_keys.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

using KeyHandleCommit = KeyVault;

// The outdated flag is set by hand and cleared again, with the same record and handle passed both
// times, so the flag alone decides the refusal. The final read looks the handle up by the record's
// id, which shows that the two were stored together.
TEST_F(KeyHandleCommit, NeedsAWritableVault) {
  auto sk = security_keys::new_security_key("sk", "sk-ssh-ed25519@openssh.com", sk_ed25519_blob(), "ssh:", 1, std::nullopt, 1);
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(storage::journal::commit_key_handle(*s, Bytes{1, 2}, sk).error().kind, K::newer_writer_required);
  test_access::inside(*s).vdoc.writer_outdated = false;
  ASSERT_TRUE(storage::journal::commit_key_handle(*s, Bytes{1, 2}, sk));
  EXPECT_EQ(security_keys::read_key_handle(s->vdoc(), sk.id).value(), (std::optional<Bytes>(Bytes{1, 2})));
}

}  // namespace
}  // namespace korvane::vault::test_access
