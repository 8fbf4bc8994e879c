/*
 * Exercises changing the unlock mode and confirming the recovery phrase on a fixture vault,
 * checking returned errors along with the state left in the document, the header file and the
 * device keys. Within a test the calls build on each other, so their order matters. Two of the
 * tests close the storage and open the vault again to see what was kept on disk.
 */
#include "vault/credentials/unlock_settings.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;

using UnlockSettings = VaultFixture;
unlock::UnlockCredential pw(std::string_view p) { return unlock::PasswordCredential{SecretString(p)}; }

// Assumes that a record, when present, has an integer key_version.
std::optional<std::int64_t> password_version(const storage::Storage& s) {
  auto rec = s.vdoc().doc.root("access").get_map("password");
  if (!rec) return std::nullopt;
  return *rec->get("key_version").value.get_if<std::int64_t>();
}

// Follows key_version through the modes: 1 for the first password, unchanged for the same one, 2
// for a new one, and no record after the return to platform mode.
TEST_F(UnlockSettings, ModeChangesKeepThePasswordRecordInStep) {
  ASSERT_TRUE(credentials::change_mode(*s, platform_cred(), pw("first password")));
  EXPECT_EQ(password_version(*s), 1);
  EXPECT_EQ(s->header().mode, unlock::UnlockMode::Password);
  auto seq = s->current_seq();
  auto before = read_bytes(dir / "unlock.json");
  ASSERT_TRUE(credentials::change_mode(*s, pw("first password"), pw("first password")));
  EXPECT_EQ(s->current_seq(), seq);  // document untouched
  // Rewrapping writes a different header even for the same password.
  EXPECT_NE(read_bytes(dir / "unlock.json"), before);
  ASSERT_TRUE(credentials::change_mode(*s, pw("first password"), pw("second password")));
  EXPECT_EQ(password_version(*s), 2);
  // The current password is checked while rewrapping, before the document step, so the version
  // stays 2.
  EXPECT_EQ(credentials::change_mode(*s, pw("wrong password"), pw("third password")).error().kind, K::password_rejected);
  EXPECT_EQ(password_version(*s), 2);
  ASSERT_TRUE(credentials::change_mode(*s, pw("second password"), platform_cred(5)));
  EXPECT_EQ(password_version(*s), std::nullopt);
  s.reset();
  // Platform mode asks for the platform credential, so the password that worked last no longer
  // opens the vault.
  EXPECT_EQ(storage::open(dir, kVaultId, pw("second password")).error().kind, K::platform_credential_unavailable);
  auto r = storage::open(dir, kVaultId, platform_cred(5));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(password_version(**r), std::nullopt);
}

TEST_F(UnlockSettings, RecoveryConfirmation) {
  auto st = credentials::recovery_status(*s);
  EXPECT_EQ(st->state, credentials::RecoveryState::pending);
  // No challenge has been drawn yet, so the words are refused as unconfirmed, not as wrong.
  EXPECT_EQ(credentials::confirm_recovery_key(*s, {"a", "b", "c"}).error().kind, K::recovery_unconfirmed);
  // Copied now, because a successful confirmation removes the secret it is built from.
  const auto phrase = std::string(unlock::recovery_phrase(s->device_keys())->view());
  auto words = recovery_words(*s);
  auto c = *credentials::recovery_challenge(*s);
  EXPECT_NE(c[0], c[1]);
  EXPECT_NE(c[1], c[2]);
  EXPECT_NE(c[0], c[2]);
  // Right words, wrong order; then no challenge is left.
  EXPECT_EQ(credentials::confirm_recovery_key(*s, {words[c[1]], words[c[0]], words[c[2]]}).error().kind,
            words[c[0]] == words[c[1]] ? K::recovery_unconfirmed : K::recovery_key_rejected);
  EXPECT_EQ(credentials::confirm_recovery_key(*s, {words[c[0]], words[c[1]], words[c[2]]}).error().kind, K::recovery_unconfirmed);
  c = *credentials::recovery_challenge(*s);
  std::string capital = words[c[0]];
  // Words are compared exactly, so a capital first letter is a mismatch.
  capital[0] = static_cast<char>(std::toupper(capital[0]));
  EXPECT_EQ(credentials::confirm_recovery_key(*s, {capital, words[c[1]], words[c[2]]}).error().kind, K::recovery_key_rejected);
  c = *credentials::recovery_challenge(*s);
  ASSERT_TRUE(credentials::confirm_recovery_key(*s, {words[c[0]], words[c[1]], words[c[2]]}));
  EXPECT_FALSE(s->device_keys().recovery);
  EXPECT_EQ(credentials::recovery_status(*s)->state, credentials::RecoveryState::none);
  EXPECT_FALSE(credentials::recovery_status(*s)->confirmed_at) << "no time without the secret";
  EXPECT_TRUE(*credentials::recovery_confirmed_at(*s));  // the document still records it
  // With the secret gone there is nothing to draw a challenge from.
  EXPECT_EQ(credentials::recovery_challenge(*s).error(), VaultError::invalid("recovery"));
  s.reset();
  // The phrase still opens the vault; device.keys no longer holds the secret.
  auto r = storage::open(dir, kVaultId, unlock::RecoveryPhrase{SecretString(phrase)});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE((*r)->device_keys().recovery);
}

TEST_F(UnlockSettings, StatusReadsTheDocument) {
  // Writes the confirmation straight to the document, without a challenge, so the secret stays on
  // the device and the state reads confirmed instead of none.
  ASSERT_TRUE(storage::journal::commit_access(*s, 1234));
  auto st = *credentials::recovery_status(*s);
  EXPECT_EQ(st.state, credentials::RecoveryState::confirmed);
  EXPECT_EQ(st.confirmed_at, 1234);
  EXPECT_EQ(st.mode, unlock::UnlockMode::Platform);
  // Puts text where an integer is expected; the status call must report that instead of treating
  // it as unconfirmed.
  ASSERT_TRUE(storage::journal::commit(*s, [](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("access").get_map("recovery")->set("confirmed_at", "soon");
    return {};
  }));
  EXPECT_EQ(credentials::recovery_status(*s).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault
