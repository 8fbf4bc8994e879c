// Listing software keys: rows in key order, the full keys oldest first.
#include "vault/doc/records_access.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/software_keys/software_keys.h"
#include "vault/software_keys/tests/key_vault.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

struct SoftwareList : KeyVault {
  // Commits the record directly through doc::put, not through store_software_key or
  // add_public_key, so kind and creation time can be chosen freely and no private key is needed.
  records::SoftwareKey put(std::int64_t at, records::SoftwareKeyKind kind = records::SoftwareKeyKind::software) {
    auto k = software_keys::new_software_key("k" + std::to_string(at), "ssh-ed25519", ed25519_blob(), at);
    k.kind = kind;
    EXPECT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put<records::SoftwareKey>(vd, k.id, k); }));
    return k;
  }
};

TEST_F(SoftwareList, EmptyAndPublicOnly) {
  EXPECT_TRUE(software_keys::list_software(*s)->empty());
  put(5, records::SoftwareKeyKind::software_public);
  EXPECT_TRUE(software_keys::list_software(*s)->empty());
  EXPECT_EQ(software_keys::software_key_rows(*s)->size(), 1u);
}

TEST_F(SoftwareList, OrderedByCreationThenId) {
  // Braced initialisers run left to right, so the indexes follow this order. made[1] and made[2]
  // share time 100 to force a tie, and -5 checks that negative times sort first.
  std::vector<records::SoftwareKey> made{put(300), put(100), put(100), put(-5), put(200, records::SoftwareKeyKind::software_public)};
  // Other kinds and unreadable software entries are left out, not errors.
  ASSERT_TRUE(security_keys::add_security_key(*s, {"yk", sk_ed25519_blob(), SecretBytes(Bytes{1}), std::nullopt, 1}, 1));
  auto broken = RecordId::make();
  // The entry has a kind and a name but no algorithm or public key, so it can't be read as a
  // software key.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("keys").child_map(broken.to_string());
    if (!m || !m->set("kind", "software") || !m->set("name", "newer")) return verr(K::document_invalid);
    return {};
  }));
  auto ids = software_keys::list_software(*s);
  ASSERT_TRUE(ids);
  // Ids are made fresh on each run, so the expected order of the tied pair has to be worked out
  // here.
  auto [lo, hi] = std::minmax(made[1].id, made[2].id);
  // By time this is -5, 100, 100, 300; the key at 200 is public-only and drops out.
  EXPECT_EQ(*ids, (std::vector<RecordId>{made[3].id, lo, hi, made[0].id}));
  // The rows keep the document's key order and include the public-only key.
  auto rows = software_keys::software_key_rows(*s);
  ASSERT_TRUE(rows);
  // Five are the keys from put; the security key and the broken entry add nothing.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_TRUE(std::is_sorted(rows->begin(), rows->end(),
                             [](const records::SoftwareKey& a, const records::SoftwareKey& b) { return a.id.to_string() < b.id.to_string(); }));
}

TEST_F(SoftwareList, TombstonedKeysAreNotListed) {
  auto k = put(1);
  // Only the tombstone is written. The entry under "keys" stays in place, so the empty results
  // below come from the tombstone alone.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto t = vd.doc.root("tombstones").child_map(k.id.to_string());
    if (!t || !t->set("kind", "key")) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_TRUE(software_keys::list_software(*s)->empty());
  EXPECT_TRUE(software_keys::software_key_rows(*s)->empty());
}

}  // namespace
}  // namespace korvane::vault::test_access
