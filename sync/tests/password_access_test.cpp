// A password changed on one device reaches another through a merge: the other
// device notices it and takes it over into its own unlock.json.
#include <gtest/gtest.h>

#include "sync/membership/join.h"
#include "sync/membership/merge.h"
#include "sync/membership/password_access.h"
#include "sync/tests/oracle.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/doc/roots.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/unlock/access.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;
namespace fs = std::filesystem;

vault::unlock::UnlockCredential pw(std::string_view p) { return vault::unlock::PasswordCredential{SecretString(p)}; }

TEST(PasswordAccess, AChangeElsewhereIsNoticedAndAdopted) {
  testsupport::TempDir tmp;
  auto a = vault::storage::create(tmp.path() / "a" / ta::kVaultId.to_string(), ta::kVaultId, pw("first password"), 1,
                                  {"", "linux"});
  ASSERT_TRUE(a) << a.error().display();
  const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
  auto prev = vault::storage::create(tmp.path() / "b" / own.to_string(), own, ta::platform_cred(3), 1, {"", "linux"});
  ASSERT_TRUE(prev);
  JoinMaterial m;
  m.blobs.push_back(SecretBytes((*a)->vdoc().doc.export_snapshot()));
  m.access = *wrap_current_for_access(**a, 1, std::nullopt);
  m.vault_id = ta::kVaultId;
  m.joined_at = 2;
  auto key = vault::unlock::open_with_password(m.access, "first password");
  ASSERT_TRUE(key) << key.error().display();
  // The first 32 bytes of the opened key material become vk and the next 32 fk; swapping them
  // would hand B the wrong keys.
  m.material = {key->generation, Key32(key->key_material.span().first(32)), Key32(key->key_material.span().subspan(32, 32))};
  m.method = JoinMethod::password;
  // B takes the same password that a has, so right after the join its own unlock.json agrees with
  // the document and nothing counts as changed.
  auto joined = complete_join(**prev, pw("first password"), std::move(m), {"B", "linux"});
  ASSERT_TRUE(joined) << joined.error().display();
  auto& b = *joined;
  EXPECT_FALSE(*password_changed_elsewhere(*b));

  // Taken before the change, so the log exported below carries just what change_mode wrote into
  // the document.
  const auto since = (*a)->vdoc().doc.version_vector();
  ASSERT_TRUE(vault::credentials::change_mode(**a, pw("first password"), pw("second password")));
  std::vector<SecretBytes> log;
  log.push_back(SecretBytes((*a)->vdoc().doc.export_updates(since)));
  ASSERT_TRUE(merge_documents(*b, std::move(log)));
  // The merge brings the new password record into B's document, but B's own unlocking stays on the
  // old password until adopt_password is given the new one.
  EXPECT_TRUE(*password_changed_elsewhere(*b));
  // The right password still works after these two refusals, so a refused attempt must leave the
  // vault able to adopt.
  EXPECT_EQ(adopt_password(*b, pw("first password")).error().kind, K::password_rejected);
  EXPECT_EQ(adopt_password(*b, ta::platform_cred(9)).error(), VaultError::invalid("password"));  // no password in it
  ASSERT_TRUE(adopt_password(*b, pw("second password")));
  EXPECT_FALSE(*password_changed_elsewhere(*b));
  const fs::path dir = b->dir();
  b.reset();
  // Adopting replaces the old password rather than adding a second one.
  EXPECT_FALSE(vault::storage::open(dir, ta::kVaultId, pw("first password")));
  auto reopened = vault::storage::open(dir, ta::kVaultId, pw("second password"));
  ASSERT_TRUE(reopened) << reopened.error().display();

  // Parameters outside the bounds are a damaged document.
  ASSERT_TRUE(vault::storage::journal::commit(**reopened, [](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    // 19455 is one below the 19456 KiB that the next test hashes with. The password passed
    // afterwards is the right one, so the refusal can come from nothing but the parameter.
    auto kdf = vd.doc.root(vault::doc::roots::access).get_map("password")->child_map("kdf");
    if (!kdf || !kdf->set("m_kib", std::int64_t{19455})) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(adopt_password(**reopened, pw("second password")).error().kind, K::document_invalid);
  auto values = password_access_values((*reopened)->vdoc());
  EXPECT_EQ(values["password_key_version"], 2);
  EXPECT_EQ(values["password_public_key"].get<std::string>().size(), 64u);
}

TEST(PasswordAccess, TheAccessKeyMatchesPythonsArgon2idAndBadParametersNeverRunIt) {
  const vault::unlock::KdfParams kdf{19456, 2, 1};
  const std::array<std::uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string password = "correct horse battery";
  // CPU time of this thread rather than wall time, so that a busy machine does not distort the
  // comparison at the end.
  const auto t0 = testsupport::thread_cpu_time();
  auto ours = vault::unlock::password_public_key(ta::kVaultId, kdf, salt, password);
  const auto derivation = testsupport::thread_cpu_time() - t0;
  ASSERT_TRUE(ours) << ours.error().display();
  // Without Python the test ends at this point, and the bad parameters below are not tried either.
  ORACLE(py, (nlohmann::json{{"op", "password_public"}, {"salt", test::hex(salt)}, {"t", kdf.t}, {"p", kdf.p},
                             {"m_kib", kdf.m_kib}, {"password", password}, {"vault_id", test::hex(ta::kVaultId.bytes())}}));
  EXPECT_EQ(test::hex(*ours), py["public"]);
  for (auto bad : {vault::unlock::KdfParams{19455, 2, 1}, vault::unlock::KdfParams{19456, 11, 1}}) {
    const auto t1 = testsupport::thread_cpu_time();
    auto r = vault::unlock::password_public_key(ta::kVaultId, bad, salt, password);
    const auto refused = testsupport::thread_cpu_time() - t1;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::document_invalid);
    // A refusal has to cost less than a twentieth of a derivation: if hashing takes 100 ms, it
    // must stay under 5 ms. That shows the bounds are checked before the hashing starts.
    EXPECT_LT(refused * 20, derivation) << "the refusal did the hashing's work";
  }
}

}  // namespace
}  // namespace korvane::sync::membership
