// Joining by QR code between two vault folders: the joining device's offer
// and its lifetime, the sponsor's qr wrap and its confirmation code.
#include <gtest/gtest.h>

#include "common/crypto/curve25519.h"
#include "sync/membership/enrollment.h"
#include "sync/tests/oracle.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;

// The base fixture's `s` plays the sponsor, while `joining` is a second vault under the same
// temporary directory, so both sides run in one process.
struct Enrollment : ta::VaultFixture {
  RecordId own_id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
  // Built from `tmp` and `own_id`, so it has to stay declared after `own_id`: members are
  // initialized in declaration order.
  std::filesystem::path dir_j = tmp.path() / "j" / "vault" / own_id.to_string();
  std::unique_ptr<Storage> joining;  // a device with a vault of its own
  const std::int64_t t0 = 1700000000000;

  void SetUp() override {
    VaultFixture::SetUp();
    auto r = vault::storage::create(dir_j, own_id, ta::platform_cred(3), t0, {"", "linux"});
    ASSERT_TRUE(r) << r.error().display();
    joining = std::move(*r);
  }
  // Copies only the public half of the offer. The secret is left out, so offers that differ only
  // in their secret give the same file.
  WrapFile file_for(const EnrollmentOffer& o, WrapList wraps) {
    WrapFile f;
    f.vault_id = o.vault_id;
    f.device_id = o.device_id;
    f.identity.sign_public_key = o.sign_public_key;
    f.identity.kex_public_key = o.kex_public_key;
    f.identity.signature = o.self_sig;
    f.identity.created_at = o.created_at;
    f.wraps = std::move(wraps);
    return f;
  }
  Sponsor sponsor() { return {s->keys().device_id, s->device_keys().sign_private}; }
};

TEST_F(Enrollment, TheSponsorsQrWrapIsTakenWithTheSameCode) {
  auto offer = start_enrollment(*joining, ta::kVaultId, {"Laptop", "linux"}, t0);
  ASSERT_TRUE(offer) << offer.error().display();
  EXPECT_EQ(offer->vault_id, ta::kVaultId);
  EXPECT_EQ(offer->name, "Laptop");
  // The identity in the offer is bound to the vault being joined.
  DeviceIdentity id{offer->self_sig, offer->sign_public_key, offer->kex_public_key, offer->created_at};
  EXPECT_TRUE(vault::devices::check_identity(id, ta::kVaultId, joining->keys().device_id));
  // The secret survives a restart of the joining device.
  auto reopened = vault::storage::open(dir_j, own_id, ta::platform_cred(3));
  // The open above ran while `joining` was still live. Releasing it here lets the next open
  // succeed, and `joining` is null until it is reassigned below.
  joining.reset();
  ASSERT_FALSE(reopened);  // the first copy still held the folder
  reopened = vault::storage::open(dir_j, own_id, ta::platform_cred(3));
  ASSERT_TRUE(reopened) << reopened.error().display();
  joining = std::move(*reopened);

  const KeyMaterial m = current_material(*s);
  auto good = wrap_for_offer(ta::kVaultId, m, sponsor(), *offer);
  ASSERT_TRUE(good);
  // `offer` is moved from here and must not be read again. `stale` keeps the device's identity and
  // differs only in the secret, so its wrap is addressed correctly but does not fit the stored
  // secret.
  EnrollmentOffer stale = std::move(*offer);
  stale.secret = SecretBytes(Bytes(32, 9));
  auto other_secret = wrap_for_offer(ta::kVaultId, m, sponsor(), stale);
  ASSERT_TRUE(other_secret);
  const MetaValues meta{ta::kVaultId, m.generation, key_id(m.vk)};
  // The wrap that does not fit comes first, so acceptance has to go past a failing entry to reach
  // the good one.
  auto accepted = accept_qr_wrap(*joining, file_for(stale, {other_secret->entry, good->entry}), meta, t0 + 1000);
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->code, good->code);
  EXPECT_EQ(accepted->sponsor, s->keys().device_id);
  EXPECT_EQ(accepted->material.vk, m.vk);
  EXPECT_EQ(accepted->material.fk, m.fk);
  auto sponsor_pub = crypto::ed25519_public_key(s->device_keys().sign_private);
  EXPECT_TRUE(verify_wrap(accepted->wrap, ta::kVaultId, joining->keys().device_id, *sponsor_pub));
  // A wrap of another generation than the meta names is not tried.
  MetaValues later = meta;
  later.generation += 1;
  // The time is still `t0`, so the refusal comes from the generation and not from expiry.
  EXPECT_EQ(accept_qr_wrap(*joining, file_for(stale, {good->entry}), later, t0).error().kind, K::authentication_failed);
  // Another device's file is refused.
  auto theirs = file_for(stale, {good->entry});
  theirs.device_id = s->keys().device_id;
  EXPECT_EQ(accept_qr_wrap(*joining, theirs, meta, t0).error().kind, K::authentication_failed);
  ASSERT_TRUE(clear_enrollment(*joining));
  // The good wrap and meta that fitted before now fail with a different error, since no enrollment
  // is left to match them against.
  EXPECT_EQ(accept_qr_wrap(*joining, file_for(stale, {good->entry}), meta, t0).error(), VaultError::invalid("enrollment"));
}

TEST_F(Enrollment, TheOfferLastsTenMinutes) {
  ASSERT_TRUE(start_enrollment(*joining, ta::kVaultId, {"Laptop", "linux"}, t0));
  // 10 * 60 * 1000 = 600000 ms: the limit itself still counts as valid, and one millisecond more
  // does not.
  auto at_limit = enrollment_offer(*joining, {"Laptop", "linux"}, t0 + 600000);
  ASSERT_TRUE(at_limit);
  // The result and the optional inside it are separate: success alone does not mean that an offer
  // exists.
  EXPECT_TRUE(*at_limit);
  auto late = enrollment_offer(*joining, {"Laptop", "linux"}, t0 + 600001);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, K::enrollment_expired);
  const KeyMaterial m = current_material(*s);
  // The wrap file is empty, yet the error is expiry: the lifetime decides before the file's
  // contents do.
  EXPECT_EQ(accept_qr_wrap(*joining, {}, {ta::kVaultId, m.generation, key_id(m.vk)}, t0 + 600001).error().kind,
            K::enrollment_expired);
  // An extreme clock value must read as late; arithmetic that added to it would overflow.
  EXPECT_EQ(enrollment_offer(*joining, {"Laptop", "linux"}, INT64_MAX).error().kind, K::enrollment_expired);
}

TEST_F(Enrollment, NamesAreCutAtACharacterAndOwnVaultIsRefused) {
  // 63 ASCII bytes, then a two-byte character across byte 64.
  const std::string name = std::string(63, 'a') + "\xc3\xa9" + "bcde";
  auto offer = start_enrollment(*joining, ta::kVaultId, {name, "linux"}, t0);
  ASSERT_TRUE(offer);
  // The name is 63 + 2 + 4 = 69 bytes. A cut at 64 would keep half of the two-byte character, so
  // the whole character goes and 63 bytes remain.
  EXPECT_EQ(offer->name, std::string(63, 'a'));
  EXPECT_EQ(start_enrollment(*joining, own_id, {"x", "linux"}, t0).error(), VaultError::invalid("vault"));
  EXPECT_EQ(start_enrollment(*joining, ta::kVaultId, {"x", "beos"}, t0).error(), VaultError::invalid("platform"));
  // `s` never started an enrollment, which is reported as success with an empty optional rather
  // than as an error.
  auto none = enrollment_offer(*s, {"x", "linux"}, t0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace korvane::sync::membership
