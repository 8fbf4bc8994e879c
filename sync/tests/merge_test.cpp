// Two vault folders of one vault (a founder and a device that joined it)
// exchanging sealed logs and merging them: one journal entry per merge,
// rollback of a document for another vault, pins and key alerts, removed
// devices, and the recovery wrap following a new recovery key.
#include <gtest/gtest.h>

#include "sync/membership/access.h"
#include "sync/membership/join.h"
#include "sync/membership/merge.h"
#include "sync/tests/oracle.h"
#include "vault/doc/roots.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/unlock/access.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;
namespace fs = std::filesystem;

struct Merge : ta::VaultFixture {
  fs::path data_b = tmp.path() / "b" / "vault";
  std::unique_ptr<Storage> b;  // joined the founder's vault by its recovery phrase

  void SetUp() override {
    VaultFixture::SetUp();
    const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
    auto prev = vault::storage::create(data_b / own.to_string(), own, ta::platform_cred(3), 1, {"", "linux"});
    ASSERT_TRUE(prev);
    JoinMaterial m;
    m.blobs.push_back(SecretBytes(s->vdoc().doc.export_snapshot()));
    m.access = *wrap_current_for_access(*s, 1, std::nullopt);
    m.vault_id = ta::kVaultId;
    m.joined_at = 1700000001000;
    auto key = vault::unlock::open_with_recovery(m.access, phrase(*s));
    ASSERT_TRUE(key);
    m.material = {key->generation, Key32(key->key_material.span().first(32)),
                  Key32(key->key_material.span().subspan(32, 32))};
    m.method = JoinMethod::recovery;
    auto joined = complete_join(**prev, ta::platform_cred(4), std::move(m), {"B", "linux"});
    ASSERT_TRUE(joined) << joined.error().display();
    b = std::move(*joined);
    ASSERT_TRUE(retire_vault(std::move(*prev)));
  }
  static std::string phrase(const Storage& v) {
    return std::string(vault::unlock::recovery_phrase(v.device_keys())->view());
  }
  // A's changes since `since` as a log, through the target and back out.
  std::vector<SecretBytes> log_from_a(const vault::crdt::VersionVector& since, std::uint64_t seq) {
    const auto updates = s->vdoc().doc.export_updates(since);
    auto obj = seal_object_current(*s, ObjectKind::log, seq, {{{1, 0, 1}}, updates, 0, 1});
    EXPECT_TRUE(obj);
    auto opened = open_object_current(*b, {ObjectKind::log, s->device_keys().generation, s->keys().device_id, seq}, *obj);
    EXPECT_TRUE(opened);
    std::vector<SecretBytes> out;
    if (opened) out.push_back(SecretBytes(opened->body()));
    return out;
  }
  VaultResult<void> commit_a(const std::function<VaultResult<void>(vault::doc::VaultDoc&)>& step) {
    return vault::storage::journal::commit(*s, step);
  }
};

TEST_F(Merge, ALogFromTheOtherDeviceIsOneJournalEntry) {
  // What A has of B's join first.
  auto back = merge_documents(*s, [&] {
    std::vector<SecretBytes> v;
    v.push_back(SecretBytes(b->vdoc().doc.export_snapshot()));
    return v;
  }());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(back->saved);
  EXPECT_NE(std::find(back->changed.begin(), back->changed.end(), "devices"), back->changed.end());
  EXPECT_TRUE(back->alerts.empty());  // first sight of B: pinned, no alert

  const auto since = s->vdoc().doc.version_vector();
  ASSERT_TRUE(commit_a(ta::put_value("h1", "web")));
  ASSERT_TRUE(commit_a(ta::put_value("h2", "db")));
  const auto seq = b->current_seq();
  auto out = merge_documents(*b, log_from_a(since, 1));
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->saved);
  EXPECT_FALSE(out->pending);
  EXPECT_TRUE(out->not_applied.empty());
  EXPECT_EQ(out->changed, (std::vector<std::string>{"hosts"}));
  EXPECT_EQ(b->current_seq(), seq + 1);
  // The same log again changes nothing and writes nothing.
  auto again = merge_documents(*b, log_from_a(since, 1));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->saved);
  EXPECT_TRUE(again->changed.empty());
  EXPECT_EQ(b->current_seq(), seq + 1);
  // An empty list, and a blob that does not import among good ones.
  EXPECT_FALSE(merge_documents(*b, {})->saved);
  std::vector<SecretBytes> mixed;
  mixed.push_back(SecretBytes(Bytes{1, 2, 3}));
  auto out2 = merge_documents(*b, std::move(mixed));
  ASSERT_TRUE(out2);
  EXPECT_EQ(out2->not_applied, (std::vector<std::size_t>{0}));
  // The merge survives a reopen of B.
  const fs::path dir_b = b->dir();
  b.reset();
  auto reopened = vault::storage::open(dir_b, ta::kVaultId, ta::platform_cred(4));
  ASSERT_TRUE(reopened);
  EXPECT_TRUE((*reopened)->vdoc().doc.root("hosts").get_map("h2"));
}

TEST_F(Merge, ADocumentOfAnotherVaultIsRolledBack) {
  // A change made after B's state that names another vault in the meta record.
  auto copy = vault::crdt::Doc::from_bytes(b->vdoc().doc.export_snapshot());
  ASSERT_TRUE(copy);
  auto meta = copy->root("meta");
  ASSERT_TRUE(meta.set("vault_id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a61"));
  copy->commit();
  const auto before = ta::deep(*b);
  const auto seq = b->current_seq();
  std::vector<SecretBytes> blobs;
  blobs.push_back(SecretBytes(copy->export_updates(b->vdoc().doc.version_vector())));
  auto out = merge_documents(*b, std::move(blobs));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, K::document_invalid);
  EXPECT_EQ(ta::deep(*b), before);
  EXPECT_EQ(b->current_seq(), seq);
  EXPECT_FALSE(b->closed());
  // And B goes on working.
  EXPECT_TRUE(vault::storage::journal::commit(*b, ta::put_value("mine", "x")));
}

TEST_F(Merge, KeysChangedUnderAPinAreReported) {
  const RecordId c = test::id_from(3);
  auto put_c = [&](std::uint8_t fill) {
    return commit_a([&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
      auto row = vd.doc.root(vault::doc::roots::devices).child_map(c.to_string());
      if (!row || !row->set_bytes("sign_public_key", Bytes(32, fill)) || !row->set_bytes("kex_public_key", Bytes(32, fill)))
        return verr(K::document_invalid);
      return {};
    });
  };
  auto since = s->vdoc().doc.version_vector();
  ASSERT_TRUE(put_c(1));
  auto first = merge_documents(*b, log_from_a(since, 1));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->alerts.empty());
  EXPECT_EQ((*load_device_pins(*b))[c].first, Bytes(32, 1));
  since = s->vdoc().doc.version_vector();
  ASSERT_TRUE(put_c(2));
  auto second = merge_documents(*b, log_from_a(since, 2));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->alerts, (std::vector<MergeAlert>{{MergeAlert::Kind::device_keys_changed, c}}));
  // Back to the pinned keys: no alert.
  since = s->vdoc().doc.version_vector();
  ASSERT_TRUE(put_c(1));
  auto third = merge_documents(*b, log_from_a(since, 3));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->alerts.empty());
}

TEST_F(Merge, RemovalsReachTheLocalRemovedSetButNotThisDevicesOwnId) {
  const RecordId c = test::id_from(3);
  auto since = s->vdoc().doc.version_vector();
  ASSERT_TRUE(commit_a([&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto devices = vd.doc.root(vault::doc::roots::devices);
    auto row_c = devices.child_map(c.to_string());
    auto row_b = devices.child_map(b->keys().device_id.to_string());
    if (!row_c || !row_c->set_bytes("sign_public_key", Bytes(32, 1)) || !row_c->set_bytes("kex_public_key", Bytes(32, 1)) ||
        !row_c->set("removed_at", std::int64_t{5}) || !row_b || !row_b->set("removed_at", std::int64_t{6}))
      return verr(K::document_invalid);
    return {};
  }));
  ASSERT_TRUE(merge_documents(*b, log_from_a(since, 1)));
  EXPECT_EQ(*load_removed_devices(*b), RemovedSet{c});
}

TEST_F(Merge, AfterAMergeTheNewRecoveryPhraseUnlocksThisDevice) {
  const auto since = s->vdoc().doc.version_vector();
  ASSERT_TRUE(new_recovery_key(*s));
  const std::string fresh = phrase(*s);
  // The founder's own folder opens with it at once.
  auto out = merge_documents(*b, log_from_a(since, 1));
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->saved);
  const fs::path dir_b = b->dir();
  b.reset();
  auto by_phrase = vault::storage::open(dir_b, ta::kVaultId, vault::unlock::RecoveryPhrase{SecretString(fresh)});
  ASSERT_TRUE(by_phrase) << by_phrase.error().display();
  const fs::path dir_a = s->dir();
  s.reset();
  EXPECT_TRUE(vault::storage::open(dir_a, ta::kVaultId, vault::unlock::RecoveryPhrase{SecretString(fresh)}));
}

}  // namespace
}  // namespace korvane::sync::membership
