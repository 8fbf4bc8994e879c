// Routines the merge of another device's document relies on.
#include <nlohmann/json.hpp>

#include "vault/unlock/access.h"
#include "vault/merge/journal_merge.h"
#include "vault/sealed_files/sealed.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/credentials/unlock_settings.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
using Op = sealed_files::faults::Op;

struct SaveAfterMerge : VaultFixture {
  // A change applied and committed straight to the document, as a merge does.
  crdt::VersionVector merge_in(const std::string& key) {
    auto before = s->vdoc().doc.version_vector();
    (void)s->vdoc().doc.root("hosts").child_map(key)->set("name", std::string("merged"));
    s->vdoc_for_merge().doc.commit();
    return before;
  }
  bool has_host(const storage::Storage& st, const std::string& key) {
    return st.vdoc().doc.root("hosts").get_map(key).has_value();
  }
};

TEST_F(SaveAfterMerge, WritesTheNextEntry) {
  commit_n(7);
  ASSERT_EQ(s->current_seq(), 7u);
  auto before = merge_in("m");
  bool placed = false;
  ASSERT_TRUE(merge::save_after_merge(*s, before, &placed));
  EXPECT_TRUE(placed);
  EXPECT_EQ(s->current_seq(), 8u);
  EXPECT_TRUE(std::filesystem::exists(dir / "journal" / "00000000000000000008.bin"));
  auto back = reopen();
  ASSERT_TRUE(back);
  EXPECT_TRUE(has_host(**back, "m"));
  EXPECT_EQ((*back)->current_seq(), 8u);
}

TEST_F(SaveAfterMerge, FailedWrites) {
  commit_n(7);
  // Nothing in place: the number is reused by the next change.
  auto before = merge_in("a");
  bool placed = true;
  sealed_files::faults::arm(Op::write, 1);
  EXPECT_EQ(merge::save_after_merge(*s, before, &placed).error().kind, K::storage_failed);
  sealed_files::faults::disarm();
  EXPECT_FALSE(placed);
  EXPECT_EQ(s->current_seq(), 7u);
  EXPECT_FALSE(std::filesystem::exists(dir / "journal" / "00000000000000000008.bin"));
  EXPECT_TRUE(has_host(*s, "a")) << "the document is the caller's to roll back";
  // In place, but the directory flush and the flush at once both fail.
  sealed_files::faults::arm(Op::fsync, 2, 2);
  EXPECT_EQ(merge::save_after_merge(*s, before, &placed).error().kind, K::storage_failed);
  sealed_files::faults::disarm();
  EXPECT_TRUE(placed);
  EXPECT_EQ(s->current_seq(), 8u);
  EXPECT_EQ(s->pending_dir(), dir / "journal");
  // The next change flushes first.
  ASSERT_TRUE(storage::journal::commit(*s, put_value("b", "v")));
  EXPECT_FALSE(s->pending_dir());
  auto back = reopen();
  ASSERT_TRUE(back);
  EXPECT_TRUE(has_host(**back, "a"));
  EXPECT_EQ((*back)->current_seq(), 9u);
  // One failed flush with a good retry is a success.
  s = std::move(*back);
  before = merge_in("c");
  sealed_files::faults::arm(Op::fsync, 2, 1);
  EXPECT_TRUE(merge::save_after_merge(*s, before, &placed));
  sealed_files::faults::disarm();
  EXPECT_FALSE(s->pending_dir());
  EXPECT_EQ(s->current_seq(), 10u);
}

TEST_F(SaveAfterMerge, SnapshotAfterThirtyTwoEntries) {
  commit_n(30);
  ASSERT_EQ(s->saved_seq(), 0u);
  ASSERT_TRUE(merge::save_after_merge(*s, merge_in("x"), nullptr));
  EXPECT_EQ(s->current_seq(), 31u);
  EXPECT_EQ(s->saved_seq(), 0u);
  ASSERT_TRUE(merge::save_after_merge(*s, merge_in("y"), nullptr));
  EXPECT_EQ(s->current_seq(), 32u);
  EXPECT_EQ(s->saved_seq(), 32u);
}

TEST_F(SaveAfterMerge, SnapshotAfterAMebibyteOfJournal) {
  commit_n(2);
  ASSERT_EQ(s->saved_seq(), 0u);
  // The same updates saved again seal to the same size, so the byte count
  // after each save is known in advance.
  const auto before = merge_in("x");
  test_access::inside(*s).bytes_since_save = 0;
  ASSERT_TRUE(merge::save_after_merge(*s, before, nullptr));
  const auto size = std::filesystem::file_size(dir / "journal" / storage::entry_name(s->current_seq()));
  EXPECT_EQ(test_access::inside(*s).bytes_since_save, size);
  test_access::inside(*s).bytes_since_save = 1048575 - size;
  ASSERT_TRUE(merge::save_after_merge(*s, before, nullptr));
  EXPECT_EQ(test_access::inside(*s).bytes_since_save, 1048575u);
  EXPECT_EQ(s->saved_seq(), 0u) << "1048575 bytes do not call for a snapshot";
  test_access::inside(*s).bytes_since_save = 1048576 - size;
  ASSERT_TRUE(merge::save_after_merge(*s, before, nullptr));
  EXPECT_EQ(s->saved_seq(), s->current_seq()) << "1048576 bytes do";
  auto back = reopen();
  ASSERT_TRUE(back);
  EXPECT_TRUE(has_host(**back, "x"));
}

TEST_F(SaveAfterMerge, CounterAtItsLimit) {
  commit_n(1);
  test_access::inside(*s).current_seq = UINT64_MAX;
  bool placed = true;
  auto r = merge::save_after_merge(*s, merge_in("x"), &placed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::input_too_large);
  EXPECT_FALSE(placed);
  EXPECT_EQ(s->current_seq(), UINT64_MAX);
}

TEST_F(SaveAfterMerge, UpdatesTooLargeToSeal) {
  commit_n(3);
  auto before = s->vdoc().doc.version_vector();
  (void)s->vdoc().doc.root("hosts").child_map("big")->set("name", std::string(sealed_files::kJournalPlainLimit, 'a'));
  s->vdoc_for_merge().doc.commit();
  bool placed = true;
  auto r = merge::save_after_merge(*s, before, &placed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::input_too_large);
  EXPECT_FALSE(placed);
  EXPECT_EQ(s->current_seq(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / "journal" / storage::entry_name(4)));
}

TEST(PasswordPsk, OpensOnlyThirtyTwoBytes) {
  const auto vault = RecordId::make();
  auto fk = key_tree::derive_field_key(std::array<std::uint8_t, 32>{4}, vault);
  auto seal = [&](std::size_t n, std::string_view field = "password.psk") {
    return *key_tree::seal_field(fk, "access", RecordId{}, field, crypto::Bytes(n, 6));
  };
  auto ok = unlock::open_password_psk(fk, seal(32));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->data()[31], 6);
  EXPECT_EQ(unlock::open_password_psk(fk, seal(31)).error().kind, K::document_invalid);
  EXPECT_EQ(unlock::open_password_psk(fk, seal(33)).error().kind, K::document_invalid);
  EXPECT_EQ(unlock::open_password_psk(fk, seal(32, "recovery.psk")).error().kind, K::authentication_failed);
  auto other = key_tree::derive_field_key(std::array<std::uint8_t, 32>{4}, RecordId::make());
  EXPECT_EQ(unlock::open_password_psk(other, seal(32)).error().kind, K::authentication_failed);
}

using PasswordPskOfAVault = VaultFixture;

TEST_F(PasswordPskOfAVault, OpensTheStoredRecord) {
  ASSERT_TRUE(credentials::change_mode(*s, platform_cred(), unlock::PasswordCredential{SecretString("a long password")}));
  auto rec = s->vdoc().doc.root("access").get_map("password");
  ASSERT_TRUE(rec);
  const auto sealed = rec->get("psk");
  ASSERT_TRUE(sealed.value.get_if<crdt::Bytes>());
  auto psk = unlock::open_password_psk(s->field_key(), *sealed.value.get_if<crdt::Bytes>());
  ASSERT_TRUE(psk) << psk.error().display();
}

}  // namespace
}  // namespace korvane::vault
